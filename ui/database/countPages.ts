// The library tables' scan for the kept counts (counts.ts): which group each row is counted
// under, and the tables read a span of keys and a page at a time. Used by the page and by the
// readers in workers, so it imports nothing of the page's own database.
import { Dexie } from 'dexie';

export type CountedTable = 'tracks' | 'albums' | 'artists';

/** Rows read at once while a table is scanned. */
const SCAN_PAGE = 1000;

/** A span of a table's keys: from `lower` (included) to `upper` (left out); open where missing. */
export interface KeySpan {
  lower?: string;
  upper?: string;
}

/** One part of a scan: a span of one table's keys. */
export interface ScanJob {
  table: CountedTable;
  span: KeySpan;
}

/** Keys read in a span and what each row is counted under, in the same order. */
export interface GroupPage {
  keys: unknown[];
  groups: string[];
}

const ID_PREFIX: Record<CountedTable, string> = { tracks: 'track-', albums: 'album-', artists: 'artist-' };

// The ids are a prefix and hex digits (or a MusicBrainz id): spans by the first digit share a
// large table out among several readers; any other id falls into the open ends.
const DIGITS = [...'123456789abcdef'];
function spansOf(table: CountedTable): KeySpan[] {
  if (table === 'artists') return [{}];
  const bounds = DIGITS.map((digit) => ID_PREFIX[table] + digit);
  return [undefined, ...bounds].map((lower, i) => ({ lower, upper: bounds[i] }));
}

/** Every table's spans, the largest table first. */
export const SCAN_JOBS: readonly ScanJob[] = (['tracks', 'albums', 'artists'] as const).flatMap((table) => spansOf(table).map((span) => ({ table, span })));

/**
 * The keys and groups of a span's rows, a page at a time, the next page asked for while the
 * current one is handed on. Used by the readers in workers and by the page itself, so it reads
 * through whichever connection it is given.
 */
export async function* groupPages(db: Dexie, { table, span }: ScanJob, pageSize = SCAN_PAGE): AsyncGenerator<GroupPage> {
  const store = db.table(table);
  const keyPath = store.schema.primKey.keyPath as string;
  const upper = span.upper ?? Dexie.maxKey;
  const read = (after: unknown): Promise<Record<string, unknown>[]> =>
    store
      .where(':id')
      .between(after ?? span.lower ?? Dexie.minKey, upper, after === undefined, false)
      .limit(pageSize)
      .toArray();
  let next: Promise<Record<string, unknown>[]> | undefined = read(undefined);
  while (next) {
    const rows: Record<string, unknown>[] = await next;
    if (rows.length === 0) return;
    next = rows.length === pageSize ? read(rows[rows.length - 1][keyPath]) : undefined;
    next?.catch(() => {}); // its failure surfaces when it is awaited
    yield { keys: rows.map((row) => row[keyPath]), groups: rows.map((row) => groupOf(table, row)) };
  }
}

/** Reads the jobs' pages somewhere and hands each to `page`; rejects if any job fails. */
export type ScanReader = (jobs: readonly ScanJob[], page: (job: ScanJob, page: GroupPage) => void) => Promise<void>;

/** Reads the jobs' tables in the page's own thread, each whole: spans only share out work. */
export function readHere(db: Dexie): ScanReader {
  return async (jobs, page) => {
    for (const table of new Set(jobs.map((job) => job.table))) {
      const whole: ScanJob = { table, span: {} };
      for await (const found of groupPages(db, whole)) page(whole, found);
    }
  };
}

/** What a row is counted under: its library, and for an album also its release type. */
export function groupOf(table: CountedTable, row: Record<string, unknown> | undefined): string {
  const library = typeof row?.libraryId === 'string' ? row.libraryId : '';
  if (table !== 'albums') return library;
  const type = row?.mainReleaseType;
  return `${library}\u0000${typeof type === 'string' ? type : ''}`;
}

