import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../database/testSupport';
import { errorQueue } from '../shell/errors';
import { createDesktopModule } from './clients/desktop';
import type { ClientModule } from './clients/types';
import { createPlayerStore, QUEUE_STORAGE_FULL, type Song } from './playerStore.svelte';
import type { RendererEntry } from './rendererStore.svelte';
import { fakeNative, type FakeNative } from './testing/fakeNative';

const LOCAL: RendererEntry = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };
const REMOTE: RendererEntry = { id: 'renderer-1', friendlyName: 'Kitchen', href: 'http://127.0.0.1:9/desc.xml', deviceType: 'urn:av-openhome-org:device:Source:1' };

const song = (n: number, fields: Partial<Song> = {}): Song => ({
  trackId: `track-${n}`,
  libraryId: 'lib',
  sourceRef: `/music/${n}.flac`,
  title: `Song ${n}`,
  artist: 'Artist',
  album: 'Album',
  albumId: 'album-1',
  duration: 200,
  year: 1999,
  ...fields
});

const unreachable = (s: Song) => s.sourceRef === 'gone';
const resolveHref = async (s: Song) => {
  if (unreachable(s)) throw new Error('No media is available to play the track.');
  return { ...s, href: `file://${s.sourceRef}` };
};

interface Rig {
  store: ReturnType<typeof createPlayerStore>;
  native: FakeNative;
  storage: MemoryStorage;
  renderer: { current: RendererEntry };
  remoteCalls: Array<[string, unknown]>;
}

function rig({ stored = {} as Record<string, unknown>, renderer = LOCAL } = {}): Rig {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(stored)) storage.setItem(key, JSON.stringify(value));
  const native = fakeNative();
  const desktop = createDesktopModule(native.invoke);
  const remoteCalls: Array<[string, unknown]> = [];
  const remote: ClientModule = {
    init: () => {
      const run = async (name: string, parameters?: unknown) => {
        remoteCalls.push([name, parameters]);
        return name === 'changeVolume' ? { before: 10, after: 12 } : null;
      };
      return { put: run, get: run };
    }
  };
  const current = { current: renderer };
  const store = createPlayerStore({
    renderers: { selectedRenderer: () => current.current },
    platform: 'linux',
    loadClient: async (href) => (href === 'local' ? desktop : remote),
    resolveHref,
    deviceId: () => 'linux-abcde',
    storage
  });
  return { store, native, storage, renderer: current, remoteCalls };
}

const ids = (store: Rig['store']) => store.queue.map((e) => e.trackId);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('queue operations', () => {
  it('playNow replaces the queue and starts its first entry with paths the native player can open', async () => {
    const { store, native } = rig();
    await store.enqueue([song(1), song(2)]);
    native.calls = [];
    await store.playNow([song(3), song(4)]);
    expect(ids(store)).toEqual(['track-3', 'track-4']);
    expect(store.queue.map((e) => e.index)).toEqual([0, 1]);
    expect(store.state.currentTrack).toBe(0);
    expect(native.calls).toEqual([
      [
        'set_playlist',
        {
          tracks: [
            { url: '/music/3.flac', id: 'track-3', title: 'Song 3', artist: 'Artist', album: 'Album', artwork: '' },
            { url: '/music/4.flac', id: 'track-4', title: 'Song 4', artist: 'Artist', album: 'Album', artwork: '' }
          ],
          index: 0,
          autoPlay: true
        }
      ]
    ]);
  });

  it('queue entries keep only the fields the player needs', async () => {
    const { store } = rig();
    await store.playNow(song(1, { bitRate: 900000, lyrics: 'la la' }));
    expect(store.queue[0]).toEqual({
      trackId: 'track-1', href: 'file:///music/1.flac', libraryId: 'lib', sourceRef: '/music/1.flac', albumId: 'album-1',
      title: 'Song 1', artist: 'Artist', album: 'Album', duration: 200, bitRate: 900000, index: 0
    });
  });

  it('enqueue appends only the new tracks and never starts an idle player', async () => {
    const { store, native } = rig();
    await store.playNow([song(1)]);
    native.calls = [];
    await store.enqueue([song(2), song(3)]);
    expect(ids(store)).toEqual(['track-1', 'track-2', 'track-3']);
    expect(store.queue.map((e) => e.index)).toEqual([0, 1, 2]);
    expect(native.names()).toEqual(['add_to_playlist']);
    expect((native.calls[0][1]!.tracks as unknown[]).length).toBe(2);
    expect(native.playlist.map((t) => t.id)).toEqual(ids(store));
    expect(store.state.currentTrack).toBe(0);
  });

  it('stops resolving at the first unreachable track and adds those before it', async () => {
    const { store } = rig();
    const info = vi.mocked(console.info);
    await store.enqueue([song(1), song(2, { sourceRef: 'gone' }), song(3)]);
    expect(ids(store)).toEqual(['track-1']);
    expect(info).toHaveBeenCalledWith('PLAYER COMMANDS |', 'Added 1 tracks. Queue has 1 items.');
  });

  it('a play whose tracks cannot be reached leaves the queue and the player alone', async () => {
    const { store, native } = rig();
    await store.playNow([song(1), song(2)]);
    await store.playNext();
    native.calls = [];
    await expect(store.playNow([song(8, { sourceRef: 'gone' })])).rejects.toThrow('No media is available to play the track.');
    expect(ids(store)).toEqual(['track-1', 'track-2']);
    expect(store.state.currentTrack).toBe(1);
    expect(native.calls).toEqual([]);
  });

  it.each([
    // currentTrack, queue length, hasPrevious, hasNext
    [-1, 3, false, true],
    [0, 3, false, true],
    [1, 3, true, true],
    [2, 3, true, false],
    [-1, 0, false, false]
  ])('at entry %i of %i: previous %s, next %s', async (current, length, previous, next) => {
    const { store } = rig({ stored: { queue: Array.from({ length }, (_, i) => ({ ...song(i), href: 'file:///x', index: i })), player: { currentTrack: current } } });
    expect([store.hasPrevious(), store.hasNext()]).toEqual([previous, next]);
  });

  it('Next from no current entry plays the first; Previous goes back; both follow the native index', async () => {
    const { store, native } = rig();
    await store.enqueue([song(1), song(2), song(3)], { currentIndex: -1 });
    expect(store.state.currentTrack).toBe(-1);
    native.calls = [];
    await store.playNext();
    await store.playNext();
    await store.playPrevious();
    expect(native.calls).toEqual([
      ['seek_index', { index: 0 }],
      ['seek_index', { index: 1 }],
      ['seek_index', { index: 0 }]
    ]);
    expect(store.state.currentTrack).toBe(0);
  });

  it('a failed Next keeps the current entry', async () => {
    const { store, native } = rig();
    await store.playNow([song(1)]);
    native.fail.seek_index = 'Index out of bounds';
    await expect(store.playNext()).rejects.toBe('Index out of bounds');
    expect(store.state.currentTrack).toBe(0);
  });

  it.each([0, 2])('"Enqueue from here" on row %i jumps to that row', async (row) => {
    const { store, native } = rig();
    await store.enqueue([song(1), song(2), song(3)]);
    native.calls = [];
    await store.enqueue([], { currentIndex: row, play: true });
    expect(native.calls).toEqual([['seek_index', { index: row }]]);
    expect(store.state.currentTrack).toBe(row);
    expect(store.queue).toHaveLength(3);
  });

  it('a history play appends the track and jumps to it', async () => {
    const { store, native } = rig();
    await store.playNow([song(1), song(2)]);
    native.calls = [];
    await store.enqueue([song(1)], { currentIndex: store.queue.length, play: true });
    expect(ids(store)).toEqual(['track-1', 'track-2', 'track-1']);
    expect(native.names()).toEqual(['add_to_playlist', 'seek_index']);
    expect(native.current).toBe(2);
    expect(store.state.currentTrack).toBe(2);
  });

  it('togglePlay flips the playing flag only after the command succeeded', async () => {
    const { store, native } = rig();
    await store.playNow([song(1)]);
    await store.togglePlay();
    expect(store.isPlaying()).toBe(true);
    native.fail.pause = 'poisoned lock: another task failed inside';
    await expect(store.togglePlay()).rejects.toBe('poisoned lock: another task failed inside');
    expect(store.isPlaying()).toBe(true);
    expect(native.names().slice(-2)).toEqual(['play', 'pause']);
  });
});

describe('after a restart', () => {
  const storedQueue = [1, 2, 3].map((n, i) => ({ ...song(n), href: `file:///music/${n}.flac`, index: i }));

  it.each([
    ['togglePlay', (s: Rig['store']) => s.togglePlay(), 1, ['play']],
    ['playNext', (s: Rig['store']) => s.playNext(), 1, ['seek_index']],
    ['enqueue', (s: Rig['store']) => s.enqueue(song(4)), 1, ['add_to_playlist']],
    ['seekTo', (s: Rig['store']) => s.seekTo(30, { final: true }), 1, ['seek']]
  ])('%s hands the stored queue to the empty native player first, paused at the current entry', async (_, act, current, after) => {
    const { store, native } = rig({ stored: { queue: storedQueue, player: { currentTrack: current, RelTime: '00:01:00' } } });
    await act(store);
    expect(native.names()).toEqual(['get_playlist', 'get_current_track', 'set_playlist', ...after]);
    expect(native.calls[2][1]).toMatchObject({ index: 1, autoPlay: false });
    expect(native.playlist.map((t) => t.id).slice(0, 3)).toEqual(['track-1', 'track-2', 'track-3']);
  });

  it('restores once per page load, and not at all when the native player still holds its list', async () => {
    const { store, native } = rig({ stored: { queue: storedQueue, player: { currentTrack: 0 } } });
    native.playlist = [{ url: '/a', id: 'x', title: '', artist: '', album: '', artwork: '' }];
    await store.togglePlay();
    await store.togglePlay();
    expect(native.names()).toEqual(['get_playlist', 'get_current_track', 'play', 'pause']);
  });

  it.each([
    [-1, 0],
    [7, 2]
  ])('a stored current index %i is clamped to %i', async (stored, index) => {
    const { store, native } = rig({ stored: { queue: storedQueue, player: { currentTrack: stored } } });
    await store.togglePlay();
    expect(native.calls[2][1]).toMatchObject({ index });
  });

  it('playNow needs no restore: it replaces the list', async () => {
    const { store, native } = rig({ stored: { queue: storedQueue, player: { currentTrack: 1 } } });
    await store.playNow(song(9));
    expect(native.names()).toEqual(['set_playlist']);
  });

  it('the stored player state is merged over the defaults, and the lock always starts released', () => {
    const { store } = rig({ stored: { player: { forceControlsDisabled: true, volume: 35, currentTrack: 2 } } });
    expect(store.state).toEqual({ forceControlsDisabled: false, currentTrack: 2, RelTime: '00:00', TrackDuration: '00:00', volume: 35, player: '' });
    expect(store.controlsLocked()).toBe(false);
  });
});

describe('the stored queue', () => {
  it('is written once, 500 ms after the last append, and at once when the page goes', async () => {
    const { store, storage } = rig();
    const write = vi.spyOn(storage, 'setItem');
    await store.enqueue(song(1));
    await vi.advanceTimersByTimeAsync(300);
    await store.enqueue(song(2));
    await vi.advanceTimersByTimeAsync(499);
    expect(write).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(write).toHaveBeenCalledTimes(1);
    expect(JSON.parse(storage.getItem('queue')!).map((e: Song) => e.trackId)).toEqual(['track-1', 'track-2']);
    await store.enqueue(song(3));
    store.flushQueue();
    expect(JSON.parse(storage.getItem('queue')!)).toHaveLength(3);
  });

  it('a full local storage is reported and leaves no stale queue behind', async () => {
    const { store, storage } = rig();
    await store.enqueue(song(1));
    store.flushQueue();
    vi.spyOn(storage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const push = vi.spyOn(errorQueue, 'push');
    await store.enqueue(song(2));
    store.flushQueue();
    expect(push).toHaveBeenCalledWith({ message: QUEUE_STORAGE_FULL, type: 'error' });
    expect(storage.getItem('queue')).toBeNull();
    expect(ids(store)).toEqual(['track-1', 'track-2']);
  });

  it('an unreadable stored queue starts empty', () => {
    const storage = new MemoryStorage();
    storage.setItem('queue', '{not json');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createPlayerStore({ storage, renderers: { selectedRenderer: () => LOCAL } });
    expect(store.queue).toEqual([]);
  });
});

describe('followPlaylist', () => {
  const queued = (list: string[]) => list.map((trackId, i) => ({ trackId, href: 'file:///x', index: i }));

  it.each([
    ['the reported index when it names the current id', ['a', 'b', 'a'], 'a', 2, 0, 2],
    ['the first occurrence without an index', ['a', 'b', 'a'], 'a', undefined, 1, 0],
    ['the first occurrence when the index names another id', ['a', 'b', 'a'], 'a', 1, 1, 0],
    ['a renderer advancing from 4 to 5', ['a', 'b', 'c', 'd', 'e', 'f'], 'f', undefined, 4, 5],
    ['nothing for an unknown id', ['a', 'b'], 'z', undefined, 1, 1]
  ])('follows %s', (_, list, currentId, index, before, after) => {
    const { store } = rig({ stored: { queue: queued(list), player: { currentTrack: before } } });
    store.followPlaylist({ playlist: { ids: list, currentId, index } });
    expect(store.state.currentTrack).toBe(after);
    if (before !== after) expect(console.info).toHaveBeenCalledWith('ADVANCE QUEUE  | Updated current track', { oldIndex: before, currentIndex: after });
  });

  it('no current item: the playing flag drops and one stop is sent', async () => {
    const { store, native } = rig({ stored: { queue: queued(['a']), player: { currentTrack: 0 } } });
    store.setPlaying(true);
    store.followPlaylist({ playlist: { ids: ['a'], currentId: 0 } });
    expect(store.isPlaying()).toBe(false);
    await vi.runAllTimersAsync();
    expect(native.names()).toEqual(['stop']);
    expect(store.state.currentTrack).toBe(0);
  });
});

describe('seek throttle', () => {
  it.each([
    ['the local player', LOCAL, 400],
    ['a network renderer', REMOTE, 800]
  ])('on %s only the first seek of each %i ms window is sent', async (_, renderer, window) => {
    const r = rig({ renderer });
    const sent = () => (renderer === LOCAL ? r.native.calls.filter(([n]) => n === 'seek').map(([, a]) => a!.position) : r.remoteCalls.filter(([n]) => n === 'seek').map(([, p]) => (p as { seconds: number }).seconds));
    for (let t = 0; t <= window + 100; t += 100) {
      r.store.seekTo(t);
      await vi.advanceTimersByTimeAsync(100);
    }
    // 0 opens the window and the seeks inside it are dropped; the one at its end opens the next.
    expect(sent()).toEqual([0, window]);
  });

  it('the final seek of a drag is always sent', async () => {
    const { store, native } = rig();
    store.seekTo(10);
    await vi.advanceTimersByTimeAsync(50);
    store.seekTo(20);
    await store.seekTo(33, { final: true });
    expect(native.calls.filter(([n]) => n === 'seek').map(([, a]) => a!.position)).toEqual([10, 33]);
  });
});

describe('control lock', () => {
  it.each([
    ['enqueue', (s: Rig['store']) => s.enqueue(song(1)), 1200, false],
    ['togglePlay', (s: Rig['store']) => s.togglePlay(), 400, true],
    ['playNext', (s: Rig['store']) => s.playNext(), 1800, true],
    ['playPrevious', (s: Rig['store']) => s.playPrevious(), 1800, true]
  ])('%s locks a network renderer for %i ms', async (_, act, ms, before) => {
    const { store } = rig({ renderer: REMOTE, stored: { queue: [{ trackId: 'a', href: 'x', index: 0 }, { trackId: 'b', href: 'y', index: 1 }], player: { currentTrack: 1 } } });
    const pending = act(store);
    expect(store.controlsLocked()).toBe(before);
    await pending;
    expect(store.controlsLocked()).toBe(true);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(store.controlsLocked()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.controlsLocked()).toBe(false);
  });

  it('a short lock ends at its own time even inside a longer one', async () => {
    const { store } = rig({ renderer: REMOTE });
    store.lockControls(1800);
    await vi.advanceTimersByTimeAsync(100);
    store.lockControls(400);
    await vi.advanceTimersByTimeAsync(1700);
    expect(store.controlsLocked()).toBe(false);
  });

  it('never locks the local player', async () => {
    const { store } = rig();
    await store.enqueue([song(1), song(2)]);
    const pending = store.playNext();
    expect(store.controlsLocked()).toBe(false);
    await pending;
    expect(store.controlsLocked()).toBe(false);
  });
});

describe('commands', () => {
  it('every command names this device, the queue player and its playlist to the client', async () => {
    const seen: unknown[] = [];
    const store = createPlayerStore({
      renderers: { selectedRenderer: () => REMOTE },
      platform: 'linux',
      loadClient: async () => ({ init: (options) => (seen.push(options), { put: async () => null, get: async () => null }) }),
      deviceId: () => 'linux-abcde',
      storage: new MemoryStorage()
    });
    await store.changeVolume(2);
    expect(seen).toEqual([
      expect.objectContaining({
        rendererHref: REMOTE.href,
        extraOptions: { deviceType: REMOTE.deviceType, device: 'linux-abcde', player: 'Zelvic-UPnP', playlist: 'CurrentQueue' }
      })
    ]);
  });

  it('a missing device id fails the command', async () => {
    const store = createPlayerStore({ renderers: { selectedRenderer: () => LOCAL }, deviceId: () => { throw new Error('deviceId missing.'); }, storage: new MemoryStorage() });
    await expect(store.changeVolume(2)).rejects.toThrow('deviceId missing.');
  });
});
