import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../database/db';
import { playerStore } from '../playback/playerStore.svelte';
import { connectivity } from '../shell/connectivity';
import TrackRow from './TrackRow.svelte';
import { clearDb, track, useLibraries } from './testing/fixtures';

// The real store over the fake native player.
vi.mock('../playback/playerStore.svelte', async (importOriginal) => {
  const module = await importOriginal<typeof import('../playback/playerStore.svelte')>();
  const { createStoreRig } = await import('../playback/testing/storeRig');
  return { ...module, playerStore: createStoreRig(module.createPlayerStore).store };
});


beforeEach(async () => {
  await clearDb();
  useLibraries();
  connectivity.override = undefined;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The row's live queries were asked before this read, so they have answered once it has.
async function settled() {
  await tick();
  await db.downloads.count();
  await tick();
}

const playButton = () => screen.getByRole('button', { name: 'Play' });

describe('TrackRow can play', () => {
  it.each([
    ['a track of a reachable library', { libraryId: 'up' }, false, true],
    ['a downloaded track of an unreachable library', { libraryId: 'down' }, true, true],
    ['a track neither reachable nor downloaded', { libraryId: 'down' }, false, false],
    ['a track without a library', { libraryId: undefined }, false, false],
    ['a track of a library that no longer exists', { libraryId: 'deleted' }, false, false]
  ])('%s', async (_label, fields, downloaded, enabled) => {
    if (downloaded) await db.downloads.add({ itemId: 't1', type: 'track', offlineAt: '' });
    render(TrackRow, { item: track('t1', fields) });
    if (downloaded) await expect.poll(() => playButton().hasAttribute('disabled')).toBe(false);
    else await settled();
    expect(playButton().hasAttribute('disabled')).toBe(!enabled);
  });

  it('follows the library as it comes back', async () => {
    const { updateLibrary } = await import('../sources/libraries');
    render(TrackRow, { item: track('t1', { libraryId: 'down' }) });
    expect(playButton().hasAttribute('disabled')).toBe(true);
    updateLibrary('down', { lanAvailable: true });
    await expect.poll(() => playButton().hasAttribute('disabled')).toBe(false);
    connectivity.override = 'offline';
    await expect.poll(() => playButton().hasAttribute('disabled')).toBe(true);
  });
});

describe('TrackRow play', () => {
  it('hands the stored track over the listed fields to the play action', async () => {
    await db.tracks.add(track('t1', { sourceRef: '/music/a.flac', codec: 'FLAC' }));
    const playAction = vi.fn();
    render(TrackRow, { item: { trackId: 't1', libraryId: 'up', title: 'Listed', track: { no: 1, of: 1 }, score: 3 }, playAction, playTitle: 'Enqueue from here' });
    await fireEvent.click(screen.getByRole('button', { name: 'Enqueue from here' }));
    await expect.poll(() => playAction.mock.calls.length).toBe(1);
    expect(playAction.mock.calls[0][0]).toMatchObject({ trackId: 't1', title: 'Title t1', sourceRef: '/music/a.flac', score: 3 });
  });

  it('plays the track alone by default', async () => {
    await db.tracks.add(track('t1'));
    render(TrackRow, { item: track('t1') });
    await fireEvent.click(playButton());
    await expect.poll(() => playerStore.queue.map((e) => e.trackId)).toEqual(['t1']);
  });

  it('an item without a track field only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const playAction = vi.fn();
    render(TrackRow, { item: { trackId: 't1', libraryId: 'up', title: 'Loose' }, playAction });
    await fireEvent.click(playButton());
    await expect.poll(() => warn.mock.calls.length).toBe(1);
    expect(playAction).not.toHaveBeenCalled();
  });
});

describe('TrackRow controls', () => {
  it('like and listen-later toggle their rows and their labels, and the click stays in the button', async () => {
    const outer = vi.fn();
    render(TrackRow, { item: track('t1') });
    document.body.addEventListener('click', outer);
    await fireEvent.click(screen.getByRole('button', { name: 'Like' }));
    await screen.findByRole('button', { name: 'Unlike' });
    await fireEvent.click(screen.getByRole('button', { name: 'Add to Listen Later' }));
    await screen.findByRole('button', { name: 'Remove from Listen Later' });
    expect(await db.likes.where({ itemId: 't1', type: 'track' }).count()).toBe(1);
    expect(await db.playlistTracks.count()).toBe(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Remove from Listen Later' }));
    await screen.findByRole('button', { name: 'Add to Listen Later' });
    expect(await db.playlistTracks.count()).toBe(0);
    expect(outer).not.toHaveBeenCalled();
    document.body.removeEventListener('click', outer);
  });

  it.each([
    [{}, ['Title t1', 'Artist', 'Album'], true],
    [{ showAlbum: false, showListenLater: false }, ['Title t1', 'Artist'], false]
  ])('with %j shows %j', (props, texts, listenLater) => {
    const { container } = render(TrackRow, { item: track('t1'), ...props });
    for (const text of texts) expect(container.textContent).toContain(text);
    if (!('showAlbum' in props)) expect(container.querySelector('a[href="/app/album/album-1"]')).not.toBeNull();
    else expect(container.querySelector('a[href="/app/album/album-1"]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add to Listen Later' }) !== null).toBe(listenLater);
  });

  it('renders tag text as text', () => {
    const { container } = render(TrackRow, { item: track('t1', { title: '<img src=x onerror=alert(1)>' }) });
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  it('the current track has the primary border', async () => {
    await playerStore.playNow([track('t0'), track('t1')]);
    const { container } = render(TrackRow, { item: track('t0') });
    expect(container.querySelector('[data-track-id="t0"]')?.className).toContain('border-primary');
  });
});
