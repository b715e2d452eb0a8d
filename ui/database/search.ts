// The in-memory full-text index of tracks, filled at every start from the enabled libraries.
import MiniSearch, { type Query, type SearchOptions, type SearchResult } from 'minisearch';
import { librarySource } from './librarySource';
import { libraryDb, type TrackRecord } from './db';

export type { SearchResult };

const SEARCH_OPERATION = 'SEARCH_INDEX_QUERY';
const SLOW_SEARCH_MS = 200;
const REBUILD_CHUNK = 10;

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = {
  prefix: true,
  fuzzy: 0.2,
  maxFuzzy: 6,
  combineWith: 'OR'
};

function createIndex(): MiniSearch<TrackRecord> {
  return new MiniSearch<TrackRecord>({
    idField: 'trackId',
    fields: ['title', 'album', 'artist'],
    storeFields: ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline'],
    searchOptions: DEFAULT_SEARCH_OPTIONS
  });
}

function queryText(query: Query | { query?: unknown }): string {
  if (typeof query === 'string') return query;
  const member = (query as { query?: unknown }).query;
  return typeof member === 'string' ? member : 'unknown';
}

// One channel serves every turn: a message task is not clamped the way nested timers are.
let turnChannel: MessageChannel | undefined;
const waitingTurns: (() => void)[] = [];

/** Hands the event loop a turn (input, rendering, other tasks) before going on. */
export function yieldToEventLoop(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  if (!turnChannel) {
    turnChannel = new MessageChannel();
    turnChannel.port1.onmessage = () => waitingTurns.shift()?.();
  }
  return new Promise((resolve) => {
    waitingTurns.push(resolve);
    turnChannel!.port2.postMessage(null);
  });
}

/** Work between two turns of the event loop stays below about half a frame. */
const SLICE_MS = 8;

class TrackSearchIndex {
  #index = createIndex();

  get documentCount(): number {
    return this.#index.documentCount;
  }

  /** Indexing a known trackId replaces the indexed document. */
  add(track: TrackRecord): void {
    if (this.#index.has(track.trackId)) this.#index.replace(track);
    else this.#index.add(track);
  }

  /**
   * Adds in chunks and lets the event loop run between them, so a large library does not freeze
   * the window; a turn is taken once a slice of work has passed, not after every chunk, since
   * each turn costs about as much as a chunk.
   */
  async addAll(tracks: TrackRecord[], chunkSize = REBUILD_CHUNK): Promise<void> {
    let sliceStart = performance.now();
    for (let i = 0; i < tracks.length; i += chunkSize) {
      for (const track of tracks.slice(i, i + chunkSize)) this.add(track);
      if (i + chunkSize < tracks.length && performance.now() - sliceStart >= SLICE_MS) {
        await yieldToEventLoop();
        sliceStart = performance.now();
      }
    }
  }

  removeAll(): void {
    this.#index.removeAll();
  }

  /** Timed; the time goes into `logs` without waiting for the write. */
  search(query: Query, options: SearchOptions = {}): SearchResult[] {
    const started = performance.now();
    const hits = this.#index.search(query, options);
    const elapsed = performance.now() - started;
    const duration = Math.round(elapsed * 100) / 100;
    const params = { query: queryText(query), options };
    const slow = elapsed > SLOW_SEARCH_MS;
    libraryDb.logs
      .add({ timestamp: Date.now(), operation: SEARCH_OPERATION, params: JSON.stringify(params), duration, slow })
      .catch(() => {});
    console.info('TELEMETRY |', `${duration}ms`, params);
    if (slow) console.warn('SLOW →', SEARCH_OPERATION, `${elapsed.toFixed(1)}ms`);
    return hits;
  }
}

export const searchIndex = new TrackSearchIndex();

/** Empties the index and fills it with every track of the enabled libraries. */
export async function rebuildSearchIndex(): Promise<void> {
  searchIndex.removeAll();
  // Read through the libraryId index: the tracks of disabled libraries and those without a
  // library (demo data) are never read.
  const perLibrary = await Promise.all(librarySource().enabledLibraryIds().map((id) => libraryDb.tracks.where('libraryId').equals(id).toArray()));
  const tracks = perLibrary.flat();
  console.debug('FuzzySearch loading tracks...', tracks.length);
  await searchIndex.addAll(tracks);
  console.info('FuzzySearch tracks index loaded.', searchIndex.documentCount);
}
