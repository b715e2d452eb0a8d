// The page's one model of playback: the play queue, the current entry, the transport state on
// screen and the short control lock. Every operation becomes one command of the selected
// renderer's client.
import { BUILD_INFO } from '../shell/buildInfo';
import { errorQueue } from '../shell/errors';
import { STORAGE_KEYS, getDeviceId } from '../shell/storage';
import { resolveHref as resolveTrackHref } from '../sources/reachability';
import { LOCAL_HREF, loadRendererClient } from './clients';
import { memoryJsonStorage } from './clients/storage';
import type { ClientModule, PlayerInfo } from './clients/types';
import { renderers as defaultRenderers, type RendererEntry } from './rendererStore.svelte';
import { debounce, playerThrottle } from './throttle';

export interface QueueEntry {
  trackId: string;
  href: string;
  libraryId?: string;
  sourceRef?: string;
  albumId?: string;
  artistId?: string;
  title?: string;
  album?: string;
  artist?: string;
  track?: { no: number | null; of: number | null };
  container?: string;
  codec?: string;
  bitRate?: number;
  sampleRate?: number;
  duration?: number;
  /** Not a queue field of its own: the native player's artwork, kept so a restored queue has it. */
  albumArt?: string;
  index: number;
}

export interface PlayerState {
  forceControlsDisabled: boolean;
  currentTrack: number;
  RelTime: string;
  TrackDuration: string;
  volume: number;
  player: string;
}

/** A track as screens hand it to the store: a track record or anything shaped like one. */
export interface Song {
  trackId: string;
  libraryId?: string;
  sourceRef?: string;
  title?: string;
  [field: string]: unknown;
}

export interface EnqueueOptions {
  clear?: boolean;
  play?: boolean;
  currentIndex?: number;
}

export interface PlaylistReport {
  ids?: Array<string | number>;
  currentId?: string | number;
  index?: number;
}

export const DEFAULT_PLAYER_STATE: Readonly<PlayerState> = Object.freeze({
  forceControlsDisabled: false,
  currentTrack: -1,
  RelTime: '00:00',
  TrackDuration: '00:00',
  volume: 100,
  player: ''
});

// prettier-ignore
const ENTRY_FIELDS = [
  'trackId', 'href', 'libraryId', 'sourceRef', 'albumId', 'artistId', 'title', 'album', 'artist', 'track',
  'container', 'codec', 'bitRate', 'sampleRate', 'duration', 'albumArt'
] as const;

export const LOCK_MS = { enqueue: 1200, toggle: 400, skip: 1800 } as const;
export const SEEK_WINDOW_MS = { local: 400, remote: 800 } as const;
const QUEUE_WRITE_DELAY_MS = 500;
export const QUEUE_STORAGE_FULL = 'PLAYER QUEUE | Local storage is full: the play queue will not survive a restart.';

export function toQueueEntry(track: Record<string, unknown>, index: number): QueueEntry {
  const entry: Record<string, unknown> = {};
  for (const field of ENTRY_FIELDS) if (track[field] !== undefined) entry[field] = track[field];
  entry.index = index;
  return entry as unknown as QueueEntry;
}

export interface PlayerStoreOptions {
  renderers?: { selectedRenderer(): RendererEntry | undefined };
  platform?: string;
  loadClient?: (href: string | undefined, platform: string | undefined) => Promise<ClientModule>;
  resolveHref?: (song: Song) => Promise<Song & { href: string }>;
  deviceId?: () => string;
  storage?: Storage;
}

function readStored<T>(storage: Storage | undefined, key: string): T | undefined {
  try {
    const text = storage?.getItem(key);
    return text ? (JSON.parse(text) as T) : undefined;
  } catch (error) {
    console.warn('PLAYER | Stored value unreadable |', key, error);
    return undefined;
  }
}

export function createPlayerStore({
  renderers = defaultRenderers,
  platform = BUILD_INFO.platform,
  loadClient = loadRendererClient,
  resolveHref = resolveTrackHref as (song: Song) => Promise<Song & { href: string }>,
  deviceId = getDeviceId,
  storage = globalThis.localStorage
}: PlayerStoreOptions = {}) {
  const storedQueue = readStored<QueueEntry[]>(storage, STORAGE_KEYS.queue);
  const storedState = readStored<Partial<PlayerState>>(storage, STORAGE_KEYS.player);

  let queue = $state.raw<QueueEntry[]>(Array.isArray(storedQueue) ? storedQueue.map((e, i) => toQueueEntry(e as never, i)) : []);
  const state = $state<PlayerState>({
    ...DEFAULT_PLAYER_STATE,
    ...(storedState && typeof storedState === 'object' ? storedState : {}),
    forceControlsDisabled: false
  });
  let playing = $state(false);

  // The command layer keeps no copy under "queue": the store is that key's one writer.
  const commandStorage = memoryJsonStorage();

  const isLocal = () => renderers.selectedRenderer()?.href === LOCAL_HREF;

  function writeQueue(): void {
    try {
      storage?.setItem(STORAGE_KEYS.queue, JSON.stringify(queue));
    } catch (error) {
      // A stale stored queue would restore another list under the stored current index.
      try {
        storage?.removeItem(STORAGE_KEYS.queue);
      } catch {
        // nothing more to free
      }
      console.error(QUEUE_STORAGE_FULL, error);
      errorQueue.push({ message: QUEUE_STORAGE_FULL, type: 'error' });
    }
  }
  const saveQueue = debounce(writeQueue, QUEUE_WRITE_DELAY_MS);
  globalThis.addEventListener?.('pagehide', () => saveQueue.flush());

  async function runPlayerCommand<T = unknown>(name: string, parameters: Record<string, unknown> = {}): Promise<T> {
    const renderer = renderers.selectedRenderer();
    const href = renderer?.href;
    const module = await loadClient(href, platform);
    const client = module.init({
      rendererHref: href,
      storage: commandStorage,
      extraOptions: { deviceType: renderer?.deviceType, device: deviceId(), player: 'Zelvic-UPnP', playlist: 'CurrentQueue' }
    });
    return (await (name === 'info' ? client.get(name, parameters) : client.put(name, parameters))) as T;
  }

  function lockControls(timeout: number = LOCK_MS.skip): void {
    if (isLocal()) return;
    state.forceControlsDisabled = true;
    setTimeout(() => {
      state.forceControlsDisabled = false;
    }, timeout);
  }

  // After a restart the native player is empty while the stored queue lives on; the first
  // transport command of the page load hands it the queue again, paused.
  let restored: Promise<void> | undefined;
  function ensureRestored(): Promise<void> {
    if (!isLocal()) return Promise.resolve();
    restored ??= (async () => {
      if (queue.length === 0) return;
      const { restored: did } = await runPlayerCommand<{ restored: boolean }>('restore', {
        tracks: queue,
        index: state.currentTrack
      });
      if (did) console.info('PLAYER COMMANDS | Restored the queue in the native player.', { length: queue.length });
    })().catch((error) => {
      restored = undefined;
      throw error;
    });
    return restored;
  }

  async function resolveAll(songs: Song[]): Promise<Array<Song & { href: string }>> {
    const resolved: Array<Song & { href: string }> = [];
    for (const song of songs) {
      try {
        resolved.push(await resolveHref(song));
      } catch (error) {
        if (resolved.length === 0) throw error;
        break;
      }
    }
    return resolved;
  }

  async function enqueueSongs(songs: Song[], { clear, currentIndex }: { clear: boolean; currentIndex: number }) {
    // Resolving comes first: a play whose tracks cannot be reached leaves the queue as it was.
    const resolved = songs.length > 0 ? await resolveAll(songs) : [];
    const start = clear ? 0 : queue.length;
    const entries = resolved.map((track, i) => toQueueEntry(track, start + i));
    queue = clear ? entries : [...queue, ...entries];
    state.currentTrack = clear ? 0 : currentIndex;
    saveQueue();
    return { added: entries.length, length: queue.length, tracks: resolved };
  }

  async function jumpBy(step: 1 | -1, name: 'next' | 'previous'): Promise<void> {
    lockControls(LOCK_MS.skip);
    await ensureRestored();
    const playIndex = state.currentTrack + step;
    await runPlayerCommand(name, { playIndex, forcePlay: playing });
    state.currentTrack = playIndex;
  }

  const sendSeek = (seconds: number) => ensureRestored().then(() => runPlayerCommand('seek', { seconds }));
  // Which seeks are dropped is decided when they are asked for, not when the restore is done.
  const seekThrottled = playerThrottle(
    (seconds: number) => {
      sendSeek(seconds).catch((error) => console.warn('PLAYER COMMANDS | Seek failed |', error));
    },
    () => (isLocal() ? SEEK_WINDOW_MS.local : SEEK_WINDOW_MS.remote)
  );

  const store = {
    get queue(): QueueEntry[] {
      return queue;
    },
    state,

    currentEntry(): QueueEntry | undefined {
      return queue[state.currentTrack];
    },
    isCurrentTrack(trackId: string): boolean {
      const entry = queue[state.currentTrack];
      return entry !== undefined && entry.trackId === trackId;
    },
    hasNext(i: number = state.currentTrack): boolean {
      return queue[i + 1] !== undefined;
    },
    hasPrevious(i: number = state.currentTrack): boolean {
      return i - 1 >= 0 && queue[i - 1] !== undefined;
    },
    isPlaying: () => playing,
    setPlaying(flag: boolean) {
      playing = flag;
    },
    controlsLocked: () => state.forceControlsDisabled,
    setPlayerVolume(volume: number) {
      state.volume = volume;
    },
    setRelTime(text: string) {
      state.RelTime = text;
    },

    async enqueue(songs: Song | Song[] = [], { clear = false, play = false, currentIndex = state.currentTrack }: EnqueueOptions = {}) {
      const list = Array.isArray(songs) ? songs : [songs];
      if (!clear) await ensureRestored();
      const { added, length, tracks } = await enqueueSongs(list, { clear, currentIndex });
      console.info('PLAYER COMMANDS |', `Added ${added} tracks. Queue has ${length} items.`);
      await runPlayerCommand('enqueue', { clear, play, currentIndex: state.currentTrack, tracks });
      // A new native list equals the queue: nothing is left to restore.
      if (clear && isLocal()) restored = Promise.resolve();
      lockControls(LOCK_MS.enqueue);
      return { currentIndex: state.currentTrack, playing };
    },

    playNow(songs: Song | Song[]) {
      return store.enqueue(songs, { clear: true, play: true, currentIndex: 0 });
    },

    async togglePlay() {
      lockControls(LOCK_MS.toggle);
      await ensureRestored();
      await runPlayerCommand(playing ? 'pause' : 'play');
      playing = !playing;
    },

    playNext: () => jumpBy(1, 'next'),

    playPrevious: () => jumpBy(-1, 'previous'),

    /** Throttled; `final` (the end of a drag) cancels the window and is always sent. */
    seekTo(seconds: number, { final = false }: { final?: boolean } = {}): Promise<unknown> | undefined {
      if (!final) {
        seekThrottled(seconds);
        return undefined;
      }
      seekThrottled.cancel();
      return sendSeek(seconds);
    },

    changeVolume(delta: number) {
      return runPlayerCommand<{ before: number; after: number }>('changeVolume', { volumeChange: delta });
    },

    getPlayerInfo() {
      return runPlayerCommand<PlayerInfo | undefined>('info');
    },

    followPlaylist({ playlist }: { playlist?: PlaylistReport }) {
      if (!playlist) return;
      const { ids, currentId, index } = playlist;
      if (currentId === 0) {
        playing = false;
        runPlayerCommand('stop').catch((error) => console.warn('PLAYER COMMANDS | Stop failed |', error));
        return;
      }
      if (!Array.isArray(ids) || currentId === undefined) return;
      // The reported position decides when it names the current id, so a track that stands twice
      // in the queue is followed to the right one.
      const position = typeof index === 'number' && ids[index] === currentId ? index : ids.indexOf(currentId);
      if (position < 0 || position === state.currentTrack) return;
      console.info('ADVANCE QUEUE  | Updated current track', { oldIndex: state.currentTrack, currentIndex: position });
      state.currentTrack = position;
    },

    /** The mini player bar's 5 s snapshot under "player". */
    saveSnapshot() {
      try {
        storage?.setItem(STORAGE_KEYS.player, JSON.stringify($state.snapshot(state)));
      } catch (error) {
        console.warn('PLAYER | Snapshot not stored |', error);
      }
    },

    runPlayerCommand,
    lockControls,
    /** Writes a pending queue change now (tests, unload). */
    flushQueue: () => saveQueue.flush()
  };
  return store;
}

export type PlayerStore = ReturnType<typeof createPlayerStore>;

export const playerStore: PlayerStore = createPlayerStore();
