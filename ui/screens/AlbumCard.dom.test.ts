import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../database/db';
import { playerStore } from '../playback/playerStore.svelte';
import AlbumCard from './AlbumCard.svelte';
import { album, clearDb, track } from './testing/fixtures';

// The real store over the fake native player.
vi.mock('../playback/playerStore.svelte', async (importOriginal) => {
  const module = await importOriginal<typeof import('../playback/playerStore.svelte')>();
  const { createStoreRig } = await import('../playback/testing/storeRig');
  return { ...module, playerStore: createStoreRig(module.createPlayerStore).store };
});


beforeEach(async () => {
  await clearDb();
  await playerStore.playNow([]);
  await db.tracks.bulkAdd([
    track('t-2-1', { disk: { no: 2, of: 2 }, track: { no: 1, of: 1 } }),
    track('t-1-2', { disk: { no: 1, of: 2 }, track: { no: 2, of: 2 } }),
    track('t-1-1', { disk: { no: 1, of: 2 }, track: { no: 1, of: 2 } })
  ]);
});

afterEach(cleanup);

describe('AlbumCard', () => {
  it('Play plays the album in disc and track order; Enqueue appends it', async () => {
    render(AlbumCard, { item: album('album-1') });
    await fireEvent.click(screen.getByRole('button', { name: 'Play album' }));
    await expect.poll(() => playerStore.queue.map((e) => e.trackId)).toEqual(['t-1-1', 't-1-2', 't-2-1']);
    await fireEvent.click(screen.getByRole('button', { name: 'Enqueue album' }));
    await expect.poll(() => playerStore.queue.length).toBe(6);
    expect(playerStore.state.currentTrack).toBe(0);
  });

  it('the heart likes and unlikes the album without reaching the card', async () => {
    const outer = vi.fn();
    render(AlbumCard, { item: album('album-1') });
    document.body.addEventListener('click', outer);
    await fireEvent.click(screen.getByRole('button', { name: 'Like' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Unlike' }));
    await screen.findByRole('button', { name: 'Like' });
    expect(await db.likes.count()).toBe(0);
    expect(outer).not.toHaveBeenCalled();
    document.body.removeEventListener('click', outer);
  });

  it.each([
    [{}, ['Album album-1', 'Artist', '9 Tracks'], ['2001']],
    [{ showArtist: false, showYear: true }, ['Album album-1', '2001'], ['Artist']],
    [{ showOverlay: false, showTitle: false }, ['Artist'], ['9 Tracks', 'Album album-1']]
  ])('with %j shows %j and not %j', (props, shown, hidden) => {
    const { container } = render(AlbumCard, { item: album('album-1'), ...props });
    for (const text of shown) expect(container.textContent).toContain(text);
    for (const text of hidden) expect(container.textContent).not.toContain(text);
  });

  it('opens the album page and the artist page', () => {
    const { container } = render(AlbumCard, { item: album('album-1') });
    const hrefs = [...container.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual(['/app/album/album-1', '/app/album/album-1', '/app/artist/artist-1']);
  });
});
