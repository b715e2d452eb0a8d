// The library tables' scan for the kept counts (counts.ts): which group each row is counted
// under, and the tables read a span of keys and a page at a time. Used by the page and by the
// readers in workers, so it imports nothing of the page's own database.
import type { Dexie } from 'dexie';
import { rowPages, spansByDigit, type KeySpan } from './trackPages';

export type CountedTable = 'tracks' | 'albums' | 'artists';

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

// Spans share a large table out among several readers (the artists are few).
function spansOf(table: CountedTable): KeySpan[] {
  return table === 'artists' ? [{}] : spansByDigit(ID_PREFIX[table]);
}

/** Every table's spans, the largest table first. */
export const SCAN_JOBS: readonly ScanJob[] = (['tracks', 'albums', 'artists'] as const).flatMap((table) => spansOf(table).map((span) => ({ table, span })));

/**
 * The keys and groups of a span's rows, a page at a time, the next page asked for while the
 * current one is handed on. Used by the readers in workers and by the page itself, so it reads
 * through whichever connection it is given.
 */
export async function* groupPages(db: Dexie, { table, span }: ScanJob, pageSize?: number): AsyncGenerator<GroupPage> {
  const keyPath = db.table(table).schema.primKey.keyPath as string;
  for await (const rows of rowPages<Record<string, unknown>>(db.table(table), span, pageSize)) yield { keys: rows.map((row) => row[keyPath]), groups: rows.map((row) => groupOf(table, row)) };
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

