import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../database/db';
import { playerStore } from '../playback/playerStore.svelte';
import { errorQueue } from '../shell/errors';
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

/** The pointer over each card's cover: its buttons are built then. */
async function pointAt(container: HTMLElement) {
  for (const link of container.querySelectorAll<HTMLElement>('[data-album-card] > .group > a')) await fireEvent.pointerEnter(link);
}

describe('AlbumCard', () => {
  it('Play plays the album in disc and track order; Enqueue appends it', async () => {
    await pointAt(render(AlbumCard, { item: album('album-1') }).container);
    await fireEvent.click(screen.getByRole('button', { name: 'Play album' }));
    await expect.poll(() => playerStore.queue.map((e) => e.trackId)).toEqual(['t-1-1', 't-1-2', 't-2-1']);
    await fireEvent.click(screen.getByRole('button', { name: 'Enqueue album' }));
    await expect.poll(() => playerStore.queue.length).toBe(6);
    expect(playerStore.state.currentTrack).toBe(0);
  });

  it('a play that cannot start shows one alert and leaves the queue', async () => {
    await playerStore.playNow([track('t-1-1')]);
    vi.spyOn(playerStore, 'playNow').mockRejectedValueOnce(new Error('No media is available to play the track.'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    errorQueue.clear();
    await pointAt(render(AlbumCard, { item: album('album-1') }).container);
    await fireEvent.click(screen.getByRole('button', { name: 'Play album' }));
    await expect.poll(() => errorQueue.snapshot().map((e) => e.message)).toEqual(['PLAY ALBUM | No media is available to play the track.']);
    expect(playerStore.queue.map((e) => e.trackId)).toEqual(['t-1-1']);
    vi.restoreAllMocks();
  });

  it('the heart likes and unlikes the album without reaching the card', async () => {
    const outer = vi.fn();
    await pointAt(render(AlbumCard, { item: album('album-1') }).container);
    document.body.addEventListener('click', outer);
    await fireEvent.click(screen.getByRole('button', { name: 'Like' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Unlike' }));
    await screen.findByRole('button', { name: 'Like' });
    expect(await db.likes.count()).toBe(0);
    expect(outer).not.toHaveBeenCalled();
    document.body.removeEventListener('click', outer);
  });

  it('cards on one screen share one live query of the likes', async () => {
    const where = vi.spyOn(db.likes, 'where');
    const ids = ['a', 'b', 'c', 'd', 'e'];
    for (const id of ids) await pointAt(render(AlbumCard, { item: album(id) }).container);
    await expect.poll(() => where.mock.calls.length).toBeGreaterThan(0);
    // The likes table has answered: every card would have asked by now.
    await db.likes.count();
    expect(where).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Like' })[2]);
    await screen.findByRole('button', { name: 'Unlike' });
    expect(where.mock.calls.filter(([index]) => (index as unknown) === 'type')).toHaveLength(2);
  });

  it.each([
    [{}, ['Album album-1', 'Artist', '9 Tracks'], ['2001']],
    [{ showArtist: false, showYear: true }, ['Album album-1', '2001'], ['Artist']],
    [{ showOverlay: false, showTitle: false }, ['Artist'], ['9 Tracks', 'Album album-1']]
  ])('with %j shows %j and not %j', async (props, shown, hidden) => {
    const { container } = render(AlbumCard, { item: album('album-1'), ...props });
    await pointAt(container);
    for (const text of shown) expect(container.textContent).toContain(text);
    for (const text of hidden) expect(container.textContent).not.toContain(text);
  });

  it.each([
    ['pointed at', (link: HTMLElement) => fireEvent.pointerEnter(link)],
    ['reached with the keyboard', (link: HTMLElement) => fireEvent.focus(link)]
  ])('builds its buttons only once %s', async (_, reach) => {
    const { container } = render(AlbumCard, { item: album('album-1') });
    expect(container.querySelectorAll('button')).toHaveLength(0);
    expect(container.textContent).not.toContain('9 Tracks');
    await reach(container.querySelector<HTMLElement>('[data-album-card] > .group > a')!);
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Play album', 'Enqueue album', 'Like']);
    expect(container.textContent).toContain('9 Tracks');
  });

  it('opens the album page and the artist page', () => {
    const { container } = render(AlbumCard, { item: album('album-1') });
    const hrefs = [...container.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual(['/app/album/album-1', '/app/album/album-1', '/app/artist/artist-1']);
  });
});
