import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../../database/db';
import LibraryInsights from '../LibraryInsights.svelte';
import { addToListenLater } from '../playlists';
import { album, clearDb, track, useLibraries } from '../testing/fixtures';
import CategoryTile from './CategoryTile.svelte';
import ListenLaterPage from './ListenLaterPage.svelte';
import RecommendedPage from './RecommendedPage.svelte';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));

beforeEach(async () => {
  await clearDb();
  useLibraries();
});

afterEach(() => {
  cleanup();
  goto.mockReset();
});

describe('browse pages', () => {
  it.each([
    ['a click', (tile: HTMLElement) => fireEvent.click(tile)],
    ['the Enter key', (tile: HTMLElement) => fireEvent.keyDown(tile, { key: 'Enter' })]
  ])('a tile opens its path with %s', async (_label, press) => {
    render(CategoryTile, { item: { name: 'Liked', path: '/app/browse/liked', color: 'bg-rose-500' }, heightRatio: 65 });
    const tile = screen.getByRole('button', { name: 'Liked' });
    expect(tile.tabIndex).toBe(0);
    await press(tile);
    expect(goto).toHaveBeenCalledWith('/app/browse/liked');
  });

  it('a new installation has nothing saved for later', async () => {
    render(ListenLaterPage);
    await screen.findByText('Nothing saved for later.');
  });

  it('the listen-later page lists the saved tracks without their listen-later button', async () => {
    await db.tracks.bulkAdd([track('a', { title: 'First saved' }), track('b', { title: 'Second saved' })]);
    await addToListenLater('b');
    await addToListenLater('a');
    const { container } = render(ListenLaterPage);
    await screen.findByText('First saved');
    expect([...container.querySelectorAll('[data-track-id]')].map((row) => row.getAttribute('data-track-id'))).toEqual(['b', 'a']);
    expect(screen.queryByRole('button', { name: /Listen Later/ })).toBeNull();
  });

  it('without a recommendation row the recommended page says there is none yet', async () => {
    render(RecommendedPage);
    await screen.findByText('No recommendations yet.');
  });

  it('the newest recommendation row lists its release groups', async () => {
    await db.albums.add(album('album-1', { title: 'Seed', albumartist: 'Seeder' }));
    await db.recommendations.bulkAdd([
      { startingItemId: 'old', startingItemType: 'album', date: '2026-01-01', finalList: [{ mbid: 'x', title: 'Old pick', artist: 'A', year: 1 }] },
      { startingItemId: 'album-1', startingItemType: 'album', date: '2026-02-01', finalList: [{ mbid: 'rg-1', title: 'New pick', artist: 'B', year: 1999 }] }
    ]);
    const { container } = render(RecommendedPage);
    await screen.findByText('New pick');
    expect(container.textContent).toContain('Seed');
    expect(container.textContent).toContain('by Seeder');
    expect(container.querySelector('a[href="https://musicbrainz.org/release-group/rg-1"]')).not.toBeNull();
  });

  it('insights of a library without artists show "-" for them', async () => {
    await db.albums.bulkAdd([album('a', { libraryId: 'up' }), album('b', { libraryId: 'up', mainReleaseType: 'ep' })]);
    const { container } = render(LibraryInsights, { libraryId: 'up' });
    await expect.poll(() => container.querySelector('tbody')?.textContent).toBe('Albums2Tracks0Artists-LPs / EPs / Singles1 / 1 / 0');
  });
});
