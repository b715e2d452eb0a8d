import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../../database/db';
import { connectivity } from '../../shell/connectivity';
import { album, clearDb, useLibraries } from '../testing/fixtures';
import RandomPicksSection from './RandomPicksSection.svelte';
import { RANDOM_ALBUM_SELECTION, fetchRandomPool } from './randomPicks';

beforeEach(async () => {
  await clearDb();
  useLibraries();
  connectivity.override = undefined;
  await db.albums.bulkAdd(Array.from({ length: 12 }, (_, i) => album(`album-${String(i).padStart(2, '0')}`, { libraryId: i < 10 ? 'up' : 'off' })));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const props = { title: 'Latest Random Picks', selectionKey: RANDOM_ALBUM_SELECTION, fetchPool: () => fetchRandomPool() };
const shown = (container: HTMLElement) => [...container.querySelectorAll('[data-album-card]')].map((card) => card.getAttribute('data-album-card'));

describe('random picks', () => {
  it('shows six albums of enabled libraries; Refresh draws again', async () => {
    const { container } = render(RandomPicksSection, props);
    await expect.poll(() => new Set(shown(container)).size).toBe(6);
    expect(shown(container).every((id) => Number(id!.slice(-2)) < 10)).toBe(true);
    expect(await db.selections.count()).toBe(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await expect.poll(() => db.selections.count()).toBe(2);
  });

  it('a fresh selection is shown again on the next visit', async () => {
    await db.selections.add({ key: RANDOM_ALBUM_SELECTION, lastUpdate: new Date().toISOString(), selectedIds: ['album-03', 'album-01'] });
    const { container } = render(RandomPicksSection, props);
    await expect.poll(() => [...new Set(shown(container))]).toEqual(['album-01', 'album-03']);
  });

  it('offline, a draw takes downloaded albums only', async () => {
    connectivity.override = 'offline';
    await db.downloads.add({ itemId: 'album-04', type: 'album', offlineAt: '' });
    const { container } = render(RandomPicksSection, props);
    await expect.poll(() => [...new Set(shown(container))]).toEqual(['album-04']);
  });

  it('with nothing to draw keeps its title and Refresh', async () => {
    await db.albums.clear();
    render(RandomPicksSection, props);
    await screen.findByText('Latest Random Picks');
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeTruthy();
  });
});
