// The in-memory full-text index of tracks, filled at every start from the enabled libraries.
import { groupPage, type GroupPage } from './countPages';
import { libraryCountsOf, type TrackFeed } from './counts';
import { librarySource } from './librarySource';
import { libraryDb, type TrackRecord } from './db';
import type { LogRecord } from './schema';
import { holdsAtLeast, REBUILD_PAGE, spansByDigit, spareReaders, trackPages, TRACKS_FOR_READERS, type KeySpan } from './trackPages';
import { TextIndex, type Query, type SearchOptions, type SearchResult } from './textIndex';
import { DEFAULT_SEARCH_OPTIONS, SEARCHED_FIELDS, STORED_FIELDS, trackHits } from './trackSearch';

export type { SearchOptions, SearchResult };
export { DEFAULT_SEARCH_OPTIONS };

const SEARCH_OPERATION = 'SEARCH_INDEX_QUERY';
const SLOW_SEARCH_MS = 200;
const REBUILD_CHUNK = 10;

function createIndex(): TextIndex<TrackRecord> {
  return new TextIndex<TrackRecord>({
    idField: 'trackId',
    fields: SEARCHED_FIELDS,
    storeFields: STORED_FIELDS,
    searchOptions: DEFAULT_SEARCH_OPTIONS,
    hitStore: trackHits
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

/** A turn when the page is idle, where the engine offers one (soon in any case), else the next. */
function idleTurn(): Promise<void> {
  if (typeof requestIdleCallback === 'undefined') return yieldToEventLoop();
  return new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: 50 }));
}

// Timing rows wait for the next task and go in together: a write costs about as much as a
// search, and the results should be on screen first.
let pendingRows: LogRecord[] = [];

function writeTimingRow(row: LogRecord): void {
  pendingRows.push(row);
  if (pendingRows.length > 1) return;
  setTimeout(() => {
    const rows = pendingRows;
    pendingRows = [];
    libraryDb.logs.bulkAdd(rows).catch(() => {});
  }, 0);
}

/** Work between two turns of the event loop stays below about half a frame. */
const SLICE_MS = 8;

class TrackSearchIndex {
  #index = createIndex();
  // When the event loop last had a turn: the slice goes on across calls, since pages already at
  // hand follow one another without one.
  #sliceStart = 0;
  /** Counts the builds, so that the warm-up of one that was emptied stops. */
  #builds = 0;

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
    for (let i = 0; i < tracks.length; i += chunkSize) {
      const end = Math.min(tracks.length, i + chunkSize);
      for (let j = i; j < end; j++) this.#index.add(tracks[j]);
      if (this.#sliceOver()) await this.#takeTurn();
    }
  }

  /**
   * Merges the terms new to the index and packs its postings, in slices, so that the first
   * search need not; then warms its search up in idle turns, without holding back its callers.
   */
  async mergePendingTerms(): Promise<void> {
    while (this.#index.mergePendingTerms()) if (this.#sliceOver()) await this.#takeTurn();
    void this.#warmUp();
  }

  /** Each warm-up search in an idle turn of its own; a rebuild begun meanwhile ends them. */
  async #warmUp(): Promise<void> {
    const built = ++this.#builds;
    for (let step = 0; ; step++) {
      await idleTurn();
      if (built !== this.#builds || !this.#index.warmUp(step)) return;
    }
  }

  #sliceOver(): boolean {
    return performance.now() - this.#sliceStart >= SLICE_MS;
  }

  async #takeTurn(): Promise<void> {
    await yieldToEventLoop();
    this.#sliceStart = performance.now();
  }

  removeAll(): void {
    this.#builds++;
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
    writeTimingRow({ timestamp: Date.now(), operation: SEARCH_OPERATION, params: JSON.stringify(params), duration, slow });
    console.info('TELEMETRY |', `${duration}ms`, params);
    if (slow) console.warn('SLOW →', SEARCH_OPERATION, `${elapsed.toFixed(1)}ms`);
    return hits;
  }
}

export const searchIndex = new TrackSearchIndex();

/** The tracks of the enabled libraries, a page of the table at a time in key order, read here. */
export function enabledTracks(pageSize = REBUILD_PAGE): AsyncGenerator<TrackRecord[]> {
  return trackPages(libraryDb, new Set(librarySource().enabledLibraryIds()), {}, pageSize);
}

// Spans of the track keys, handed to the readers one at a time, so that spans of any size keep
// every reader busy.
export const READER_SPANS: readonly KeySpan[] = spansByDigit('track-');

interface SpanPages {
  pages: TrackRecord[][];
  done: boolean;
  failure?: Error;
}

/** What a reader sends: a page of a span (with the other rows' keys when counted), its end, or its failure. */
type ReaderMessage = { rows?: TrackRecord[]; others?: GroupPage; done?: boolean; error?: string };

/**
 * The same tracks as `enabledTracks`, in the same order, read in workers: each reads a span of
 * the keys at a time and unpacks only what the index needs, while the page indexes what arrived.
 * Given a feed, the kept counts are told every row of the table as it arrives.
 */
async function* enabledTracksFromWorkers(enabled: string[], readers: number, feed?: TrackFeed): AsyncGenerator<TrackRecord[]> {
  const spans: SpanPages[] = READER_SPANS.map(() => ({ pages: [], done: false }));
  let wake: (() => void) | undefined;
  let nextSpan = 0;
  let spansRead = 0;
  const workers: Worker[] = [];
  const fail = (span: SpanPages, failure: Error) => {
    span.failure = failure;
    wake?.();
  };
  const count = (rows: TrackRecord[], others: GroupPage | undefined) => {
    if (!feed) return;
    feed.rows(groupPage('tracks', rows, 'trackId'));
    if (others) feed.rows(others);
  };
  const hand = (worker: Worker) => {
    if (nextSpan >= READER_SPANS.length) return;
    const at = nextSpan++;
    const span = spans[at];
    worker.onmessage = ({ data }: MessageEvent<ReaderMessage>) => {
      if (data.error !== undefined) return fail(span, new Error(data.error));
      if (data.rows) {
        span.pages.push(data.rows);
        count(data.rows, data.others);
      }
      if (data.done) {
        span.done = true;
        // The counts are known once every span is read, before the last pages are indexed.
        if (++spansRead === READER_SPANS.length) feed?.done();
        hand(worker);
      }
      wake?.();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(span, new Error(event.message || 'Track reader failed'));
    };
    worker.postMessage({ enabled, span: READER_SPANS[at], counted: feed !== undefined });
  };
  try {
    for (let i = 0; i < readers; i++) {
      const worker = new Worker(new URL('./trackReader.worker.ts', import.meta.url), { type: 'module' });
      workers.push(worker);
      hand(worker);
    }
    for (const span of spans) {
      for (;;) {
        const page = span.pages.shift();
        if (page) yield page;
        else if (span.failure) throw span.failure;
        else if (span.done) break;
        else await new Promise<void>((resolve) => (wake = resolve));
      }
    }
  } finally {
    for (const worker of workers) worker.terminate();
    // Stopped before every span was read: the counts read the rest themselves.
    if (spansRead < READER_SPANS.length) feed?.failed();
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
  const enabled = librarySource().enabledLibraryIds();
  const inWorkers = typeof Worker !== 'undefined' && enabled.length > 0;
  // Taken before the size is known, so that the counts' own readers leave the track table now.
  const kept = libraryCountsOf(libraryDb);
  const feed = inWorkers ? kept?.feedTracks() : undefined;
  let large = false;
  try {
    // The engine's count made as the counts' scan began is usually at hand by now.
    const tracks = inWorkers ? (await kept?.totalsSoon())?.tracks : undefined;
    large = inWorkers && (tracks !== undefined ? tracks >= TRACKS_FOR_READERS : await holdsAtLeast(libraryDb, TRACKS_FOR_READERS));
  } finally {
    if (!large) feed?.unused();
  }
  if (large) {
    try {
      // Six readers read 100,000 tracks in 0.9 s where four took 1.2: each waits on its own
      // round trips, not on the engine; the index comes no sooner, the counts do.
      for await (const tracks of enabledTracksFromWorkers(enabled, spareReaders(6), feed)) await searchIndex.addAll(tracks);
      await searchIndex.mergePendingTerms();
      console.info('FuzzySearch tracks index loaded.', searchIndex.documentCount);
      return;
    } catch (error) {
      // A reader that cannot start or read leaves the work to the page.
      console.warn('FuzzySearch readers failed, reading here', error);
      searchIndex.removeAll();
    }
  }
  for await (const tracks of enabledTracks()) await searchIndex.addAll(tracks);
  await searchIndex.mergePendingTerms();
  console.info('FuzzySearch tracks index loaded.', searchIndex.documentCount);
}
