// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The local data folder's `tracks`, in memory; a download can be held or made to fail by address.
const disk = vi.hoisted(() => ({
  files: new Set<string>(),
  fetched: [] as string[],
  failing: new Set<string>(),
  holds: new Map<string, Promise<void>>(),
  unremovable: new Set<string>()
}));

vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => {} }));
vi.mock('../shell/analytics', () => ({ captureError: vi.fn(), captureEvent: vi.fn(async () => {}) }));
vi.mock('../shell/appData', () => ({
  offlineTrackExists: async (trackId: string) => disk.files.has(trackId),
  getOfflineTrackHref: async (trackId: string) => `file:///data/tracks/${trackId}`,
  downloadTrackFile: async ({ url, filename }: { url: string; filename: string }) => {
    disk.fetched.push(url);
    await disk.holds.get(url);
    if (disk.failing.has(url)) throw new Error(`download of ${url} failed with HTTP status 404`);
    disk.files.add(filename);
    return `/data/tracks/${filename}`;
  },
  removeOfflineTrack: async (trackId: string) => {
    if (disk.unremovable.has(trackId)) throw new Error(`failed to remove /data/tracks/${trackId}: Permission denied`);
    disk.files.delete(trackId);
  }
}));

import { libraryDb } from '../database/db';
import { captureEvent } from '../shell/analytics';
import { addLibrary, reloadLibraries } from './libraries';
import type { PlayableTrack } from './reachability';
// Loaded with the file, so the first test does not pay for preparing the whole module graph.
import './downloads.svelte';

type Downloads = typeof import('./downloads.svelte');

/** A fresh page: the module loads the stored queue again. */
async function load(): Promise<Downloads> {
  vi.resetModules();
  return import('./downloads.svelte');
}

const SERVER = 'http://10.0.0.5:8200/MediaItems/';
const track = (n: number, extra: Partial<PlayableTrack> = {}): PlayableTrack => ({ trackId: `t${n}`, libraryId: 'server', sourceRef: `${n}.flac`, title: `Track ${n}`, ...extra });
const album = (count: number) => Array.from({ length: count }, (_, i) => track(i + 1));
const keepOffline = async (...ids: string[]) => {
  for (const id of ids) {
    disk.files.add(id);
    await libraryDb.downloads.put({ itemId: id, type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
  }
};
const rows = async () => (await libraryDb.downloads.toArray()).map((r) => `${r.type}:${r.itemId}`).sort();
const stored = () => JSON.parse(localStorage.getItem('downloadQueue') ?? 'null');

let d: Downloads;

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  disk.files.clear();
  disk.fetched.length = 0;
  disk.failing.clear();
  disk.holds.clear();
  disk.unremovable.clear();
  await libraryDb.open();
  await Promise.all(libraryDb.tables.map((t) => t.clear()));
  for (const level of ['debug', 'log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  addLibrary({ libraryId: 'server', type: 'dlna', enabled: true, ip: '10.0.0.5', lanAvailable: true });
  vi.mocked(captureEvent).mockClear();
  d = await load();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('downloadAlbumTracks', () => {
  it('skips tracks already offline and copies the rest, counting each and reporting the album', async () => {
    await keepOffline('t2', 't5', 't9');
    const progress: [number, number][] = [];
    const summary = await d.downloadAlbumTracks(album(10), (done, total) => progress.push([done, total]));
    expect(summary).toMatchObject({ total: 10, downloaded: 7, skipped: 3, failed: 0 });
    expect(summary.results.every((r) => r.offline === 'yes')).toBe(true);
    expect(progress).toEqual(Array.from({ length: 10 }, (_, i) => [i + 1, 10]));
    expect(disk.fetched).toEqual(['t1', 't3', 't4', 't6', 't7', 't8', 't10'].map((id) => `${SERVER}${id.slice(1)}.flac`));
    expect(console.info).toHaveBeenCalledWith('DOWNLOAD ALBUM | INCOMPLETE |', { total: 10, downloaded: 7, skipped: 3, failed: 0 });
    expect(captureEvent).toHaveBeenCalledWith('album_download_completed', { total: 10, downloaded: 7, skipped: 3, failed: 0 });
    expect(await rows()).toHaveLength(10);
  });

  it.each([
    ['cannot be resolved', track(2, { libraryId: 'deleted' }), 'No media is available to play the track.'],
    ['fails to download', track(2), `download of ${SERVER}2.flac failed with HTTP status 404`]
  ])('counts a track that %s as failed and leaves it no row', async (_name, bad, reason) => {
    disk.failing.add(`${SERVER}2.flac`);
    const summary = await d.downloadAlbumTracks([track(1), bad, track(3)]);
    expect(summary).toMatchObject({ downloaded: 2, skipped: 0, failed: 1 });
    expect(summary.results[1]).toEqual({ trackId: 't2', offline: 'no' });
    expect(await rows()).toEqual(['track:t1', 'track:t3']);
    expect(console.warn).toHaveBeenCalledWith('DOWNLOAD ALBUM | TRACK FAILED | Track 2 (t2)', reason);
  });

  it.each([
    ['a file without its row', () => disk.files.add('t1')],
    ['a row without its file', () => libraryDb.downloads.put({ itemId: 't1', type: 'track', offlineAt: 'x' })]
  ])('copies a track again that left %s', async (_name, leave) => {
    await leave();
    expect(await d.downloadTrack(track(1))).toEqual({ result: { trackId: 't1', offline: 'yes' }, status: 'downloaded' });
    expect(disk.fetched).toHaveLength(1);
    expect(disk.files.has('t1')).toBe(true);
    expect(await rows()).toEqual(['track:t1']);
  });
});

describe('the download queue', () => {
  it('works albums one at a time, writes the album row only when no track failed, and keeps going', async () => {
    disk.failing.add(`${SERVER}12.flac`);
    let release!: () => void;
    disk.holds.set(`${SERVER}1.flac`, new Promise((r) => (release = r)));
    const first = d.enqueueAlbumDownload('a1', album(2));
    void d.enqueueAlbumDownload('a2', [track(11), track(12)]);
    void d.enqueueAlbumDownload('a1', album(2));
    expect(d.downloadQueue.map((e) => e.albumId)).toEqual(['a1', 'a2']);
    expect(d.isDownloadQueueBusy()).toBe(true);
    release();
    await vi.waitFor(() => expect(d.isDownloadQueueBusy()).toBe(false));
    await first;
    expect(disk.fetched).toEqual([`${SERVER}1.flac`, `${SERVER}2.flac`, `${SERVER}11.flac`, `${SERVER}12.flac`]);
    expect(d.downloadQueue).toEqual([]);
    expect(await rows()).toEqual(['album:a1', 'track:t1', 'track:t11', 'track:t2']);
    expect(d.offlineToggleState({ queued: undefined, downloaded: false })).toBe('no');
  });

  it('shows each entry’s progress as the rounded share of its tracks done', async () => {
    const seen: number[] = [];
    const holds = [1, 2, 3].map((n) => {
      let release!: () => void;
      disk.holds.set(`${SERVER}${n}.flac`, new Promise((r) => (release = r)));
      return release;
    });
    void d.enqueueAlbumDownload('a1', album(3));
    for (const release of holds) {
      seen.push(d.getDownloadProgress('a1'));
      release();
      await vi.waitFor(() => expect(d.getDownloadProgress('a1')).not.toBe(seen.at(-1)));
    }
    expect(seen).toEqual([0, 33, 67]);
    expect(d.getDownloadProgress('other')).toBe(0);
  });

  it('stores the queue as album ids and tracks 500 ms after the last change, and at once when the page goes', async () => {
    vi.useFakeTimers();
    disk.holds.set(`${SERVER}1.flac`, new Promise(() => {}));
    void d.enqueueAlbumDownload('a1', [track(1)]);
    void d.enqueueAlbumDownload('a2', [track(2)]);
    vi.advanceTimersByTime(499);
    expect(stored()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored()).toEqual([
      { albumId: 'a1', tracks: [track(1)] },
      { albumId: 'a2', tracks: [track(2)] }
    ]);
    void d.enqueueAlbumDownload('a3', [track(3)]);
    window.dispatchEvent(new Event('pagehide'));
    expect(stored().map((e: { albumId: string }) => e.albumId)).toEqual(['a1', 'a2', 'a3']);
  });

  it('resumes a stored queue after a restart from each album’s first track, copied ones skipped', async () => {
    await keepOffline('t1');
    localStorage.setItem('downloadQueue', JSON.stringify([{ albumId: 'a1', tracks: album(3) }, { junk: true }, { albumId: 'a2', tracks: 'x' }]));
    d = await load();
    expect(d.downloadQueue).toEqual([{ albumId: 'a1', tracks: album(3), progress: 0 }]);
    await d.resumeDownloadQueue();
    expect(disk.fetched).toEqual([`${SERVER}2.flac`, `${SERVER}3.flac`]);
    expect(await rows()).toEqual(['album:a1', 'track:t1', 'track:t2', 'track:t3']);
    expect(captureEvent).toHaveBeenCalledWith('album_download_completed', { total: 3, downloaded: 2, skipped: 1, failed: 0 });
    await vi.waitFor(() => expect(stored()).toEqual([]));
  });

  it.each([
    ['that is not JSON', '{oops'],
    ['that is not a list', '{"albumId":"a1"}']
  ])('starts empty from a stored queue %s', async (_name, text) => {
    localStorage.setItem('downloadQueue', text);
    d = await load();
    expect(d.downloadQueue).toEqual([]);
    await d.resumeDownloadQueue();
    expect(disk.fetched).toEqual([]);
  });

  it('prints a failure of an album and goes on with the next', async () => {
    // The module loaded afresh holds its own database object.
    const { libraryDb: db } = await import('../database/db');
    const put = db.downloads.put.bind(db.downloads);
    vi.spyOn(db.downloads, 'put').mockImplementation(((row: { itemId: string; type: string }) =>
      row.type === 'album' && row.itemId === 'a1' ? Promise.reject(new Error('QuotaExceededError')) : put(row as never)) as never);
    await d.enqueueAlbumDownload('a1', [track(1)]);
    await vi.waitFor(() => expect(d.isDownloadQueueBusy()).toBe(false));
    expect(console.error).toHaveBeenCalledWith('DOWNLOAD QUEUE | FAILED |', { albumId: 'a1', error: 'QuotaExceededError' });
    await d.enqueueAlbumDownload('a2', [track(2)]);
    await vi.waitFor(() => expect(d.downloadQueue).toEqual([]));
    expect(await rows()).toEqual(['album:a2', 'track:t1', 'track:t2']);
  });
});

describe('removing offline data', () => {
  it('removes each track’s file and row, counting failures, then the album row', async () => {
    await keepOffline('t1', 't2', 't3');
    await libraryDb.downloads.put({ itemId: 'a1', type: 'album', offlineAt: 'x' });
    disk.unremovable.add('t2');
    expect(await d.removeOfflineTracks(album(3))).toEqual({
      removed: 2,
      failed: 1,
      results: [
        { trackId: 't1', removed: true },
        { trackId: 't2', removed: false },
        { trackId: 't3', removed: true }
      ]
    });
    expect(console.warn).toHaveBeenCalledWith('REMOVE TRACK | FAILED | t2', 'failed to remove /data/tracks/t2: Permission denied');
    disk.unremovable.clear();
    await d.removeOfflineAlbum('a1', album(3));
    expect([...disk.files]).toEqual([]);
    expect(await rows()).toEqual([]);
  });

  it('drops the row of a track whose copy is already gone', async () => {
    await keepOffline('t1');
    disk.files.delete('t1');
    expect(await d.removeOfflineTracks([track(1)])).toMatchObject({ removed: 1, failed: 0 });
    expect(await rows()).toEqual([]);
  });
});

describe('offline albums and flags', () => {
  it('pages the offline albums newest first, leaving out albums that are gone', async () => {
    await libraryDb.albums.bulkPut(['a1', 'a2', 'a4', 'a5'].map((albumId) => ({ albumId, title: albumId })));
    for (const [n, day] of [
      [1, '01'],
      [2, '02'],
      [3, '03'],
      [4, '04'],
      [5, '05']
    ] as const)
      await libraryDb.downloads.put({ itemId: `a${n}`, type: 'album', offlineAt: `2024-01-${day}T00:00:00.000Z` });
    await libraryDb.downloads.put({ itemId: 't9', type: 'track', offlineAt: '2024-02-01T00:00:00.000Z' });
    const titles = async (offset: number, limit: number) => {
      const page = await d.getOfflineAlbumsPage({ offset, limit });
      return [page.albums.map((a) => a.albumId), page.hasMore];
    };
    expect(await titles(0, 2)).toEqual([['a5', 'a4'], true]);
    expect(await titles(2, 2)).toEqual([['a2'], true]);
    expect(await titles(4, 2)).toEqual([['a1'], false]);
    expect((await d.getOfflineAlbumsPage()).albums).toHaveLength(4);
    expect([...(await d.getDownloadedIds({ type: 'album' }))].sort()).toEqual(['a1', 'a2', 'a3', 'a4', 'a5']);
    expect(await d.isDownloaded({ itemId: 't9' })).toBe(true);
    await d.deleteDownload({ itemId: 't9' });
    expect(await d.isDownloaded({ itemId: 't9' })).toBe(false);
  });

  it.each([
    [{ progress: 40 }, true, 'active'],
    [{ progress: 100 }, false, 'queue'],
    [{ progress: 0 }, true, 'queue'],
    [undefined, true, 'yes'],
    [undefined, false, 'no']
  ] as const)('toggle for queued %j, downloaded %s: %s', (queued, downloaded, state) => {
    expect(d.offlineToggleState({ queued: queued && { albumId: 'a', tracks: [], ...queued }, downloaded })).toBe(state);
  });
});
