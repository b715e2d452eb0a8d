// The library tables read a page at a time in key order, for the search index's rebuild and the
// kept counts' scan; used by the page and by the readers in workers, so it imports nothing of the
// page's own database.
import { Dexie, type Table } from 'dexie';
import type { LibraryDb, TrackRecord } from './schema';

/** Tracks read from the database at once: each page is turned into objects in one go. */
export const REBUILD_PAGE = 1000;

/** A span of a table's keys: from `lower` (included) to `upper` (left out); open where missing. */
export interface KeySpan {
  lower?: string;
  upper?: string;
}

/**
 * Spans of a table's keys, one per leading digit of its ids (the prefix and hex digits), so a
 * large table is shared out among several readers; any other id falls into the open ends.
 */
export function spansByDigit(prefix: string): KeySpan[] {
  const bounds = [...'123456789abcdef'].map((digit) => prefix + digit);
  return [undefined, ...bounds].map((lower, i) => ({ lower, upper: bounds[i] }));
}

/** The rows of a span of `store`, a page at a time, the next page asked for while one is handed on. */
export async function* rowPages<T>(store: Table<T>, span: KeySpan = {}, pageSize = REBUILD_PAGE): AsyncGenerator<T[]> {
  const keyPath = store.schema.primKey.keyPath as string;
  const upper = span.upper ?? Dexie.maxKey;
  const read = (after: unknown) =>
    store
      .where(':id')
      .between(after ?? span.lower ?? Dexie.minKey, upper, after === undefined, false)
      .limit(pageSize)
      .toArray();
  let next: Promise<T[]> | undefined = read(undefined);
  while (next) {
    const rows: T[] = await next;
    if (rows.length === 0) return;
    next = rows.length === pageSize ? read((rows[rows.length - 1] as Record<string, unknown>)[keyPath]) : undefined;
    next?.catch(() => {}); // its failure surfaces when it is awaited
    yield rows;
  }
}

/** Below this many tracks readers in workers cost more to start than they save. */
export const TRACKS_FOR_READERS = 10 * REBUILD_PAGE;

/** Whether the track table holds that many rows; walks at most that many keys, not the whole table. */
export async function holdsAtLeast(db: Dexie, count: number): Promise<boolean> {
  return (await db.table('tracks').toCollection().offset(count - 1).limit(1).primaryKeys()).length > 0;
}

/** Readers in workers: one per spare core, at most `most`. */
export function spareReaders(most: number): number {
  const cores = typeof navigator === 'undefined' ? 2 : navigator.hardwareConcurrency || 2;
  return Math.min(most, Math.max(1, cores - 1));
}

/**
 * The tracks of the given libraries in the span, a page at a time in key order, so that no
 * single read holds the thread for long and the whole span is never in memory at once; the next
 * page is asked for while the current one is handed on. Rows of other libraries and those
 * without a library (demo data) are left out. (Reading by the library index would spare those
 * rows, but the engine walks an index's keys one by one: ten times slower than reading the
 * whole table.)
 */
export async function* trackPages(db: LibraryDb, enabled: Set<string>, span: KeySpan = {}, pageSize = REBUILD_PAGE): AsyncGenerator<TrackRecord[]> {
  if (enabled.size === 0) return;
  for await (const { tracks } of splitTrackPages(db, enabled, span, pageSize)) yield tracks;
}

/** As `trackPages`, with each page's rows left out beside it, for a reader that counts every row. */
export async function* splitTrackPages(
  db: LibraryDb,
  enabled: Set<string>,
  span: KeySpan = {},
  pageSize = REBUILD_PAGE
): AsyncGenerator<{ tracks: TrackRecord[]; others: TrackRecord[] }> {
  for await (const rows of rowPages(db.tracks, span, pageSize)) {
    const tracks: TrackRecord[] = [];
    const others: TrackRecord[] = [];
    for (const row of rows) (row.libraryId !== undefined && enabled.has(row.libraryId) ? tracks : others).push(row);
    yield { tracks, others };
  }
}
