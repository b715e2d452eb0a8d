// The track table read a page at a time in key order, for the search index's rebuild; used by
// the page and by the readers in workers, so it imports nothing of the page's own database.
import { Dexie } from 'dexie';
import type { LibraryDb, TrackRecord } from './schema';

/** Tracks read from the database at once: each page is turned into objects in one go. */
export const REBUILD_PAGE = 1000;

/** A span of track keys: from `lower` (included) to `upper` (left out); open where missing. */
export interface KeySpan {
  lower?: string;
  upper?: string;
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
  const upper = span.upper ?? Dexie.maxKey;
  const read = (after: string | undefined) =>
    db.tracks
      .where(':id')
      .between(after ?? span.lower ?? Dexie.minKey, upper, after === undefined, false)
      .limit(pageSize)
      .toArray();
  let next: Promise<TrackRecord[]> | undefined = read(undefined);
  while (next) {
    const rows: TrackRecord[] = await next;
    if (rows.length === 0) return;
    next = rows.length === pageSize ? read(rows[rows.length - 1].trackId) : undefined;
    next?.catch(() => {}); // its failure surfaces when it is awaited
    yield rows.filter((track) => track.libraryId !== undefined && enabled.has(track.libraryId));
  }
}
