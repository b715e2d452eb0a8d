// The in-memory full-text index of tracks, filled at every start from the enabled libraries.
import { libraryCountsOf } from './counts';
import { librarySource } from './librarySource';
import { libraryDb, type TrackRecord } from './db';
import { TextIndex, type Query, type SearchOptions, type SearchResult } from './textIndex';
import { buildTrackHit, DEFAULT_SEARCH_OPTIONS, pickTrackFields, SEARCHED_FIELDS, STORED_FIELDS } from './trackSearch';

export type { SearchOptions, SearchResult };
export { DEFAULT_SEARCH_OPTIONS };

const SEARCH_OPERATION = 'SEARCH_INDEX_QUERY';
const SLOW_SEARCH_MS = 200;
const REBUILD_CHUNK = 10;
/** Tracks read from the database at once: each page is turned into objects in one go. */
export const REBUILD_PAGE = 1000;

function createIndex(): TextIndex<TrackRecord> {
  return new TextIndex<TrackRecord>({
    idField: 'trackId',
    fields: SEARCHED_FIELDS,
    storeFields: STORED_FIELDS,
    searchOptions: DEFAULT_SEARCH_OPTIONS,
    buildHit: buildTrackHit,
    pickStored: pickTrackFields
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
    this.#index.add(track);
  }

  /**
   * Adds in chunks and lets the event loop run between them, so a large library does not freeze
   * the window; a turn is taken once a slice of work has passed, not after every chunk, since
   * each turn costs about as much as a chunk.
   */
  async addAll(tracks: TrackRecord[], chunkSize = REBUILD_CHUNK): Promise<void> {
    let sliceStart = performance.now();
    for (let i = 0; i < tracks.length; i += chunkSize) {
      const end = Math.min(tracks.length, i + chunkSize);
      for (let j = i; j < end; j++) this.#index.add(tracks[j]);
      if (end < tracks.length && performance.now() - sliceStart >= SLICE_MS) {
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

/**
 * The tracks of the enabled libraries, a page of the table at a time in key order, so that no
 * single read holds the page's thread for long and the whole library is never in memory at
 * once; the next page is asked for while the current one is handed on. Rows of other
 * libraries and those without a library (demo data) are left out. (Reading by the library
 * index would spare those rows, but the engine walks an index's keys one by one: ten times
 * slower than reading the whole table.)
 */
export async function* enabledTracks(pageSize = REBUILD_PAGE): AsyncGenerator<TrackRecord[]> {
  const enabled = new Set(librarySource().enabledLibraryIds());
  if (enabled.size === 0) return;
  const read = (after: string | undefined) =>
    (after === undefined ? libraryDb.tracks.toCollection() : libraryDb.tracks.where(':id').above(after)).limit(pageSize).toArray();
  let next: Promise<TrackRecord[]> | undefined = read(undefined);
  while (next) {
    const rows: TrackRecord[] = await next;
    if (rows.length === 0) return;
    next = rows.length === pageSize ? read(rows[rows.length - 1].trackId) : undefined;
    next?.catch(() => {}); // its failure surfaces when it is awaited
    yield rows.filter((track) => track.libraryId !== undefined && enabled.has(track.libraryId));
  }
}

/** How many tracks the enabled libraries hold, when the counts are kept in memory. */
function enabledTrackCount(): number | string {
  const kept = libraryCountsOf(libraryDb);
  if (!kept?.ready) return 'not counted yet';
  return librarySource()
    .enabledLibraryIds()
    .reduce((sum, id) => sum + kept.stats(id).tracks, 0);
}

/** Empties the index and fills it with every track of the enabled libraries. */
export async function rebuildSearchIndex(): Promise<void> {
  searchIndex.removeAll();
  console.debug('FuzzySearch loading tracks...', enabledTrackCount());
  for await (const tracks of enabledTracks()) await searchIndex.addAll(tracks);
  console.info('FuzzySearch tracks index loaded.', searchIndex.documentCount);
}
