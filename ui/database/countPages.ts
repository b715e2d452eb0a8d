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

/**
 * Every table's spans, the track table last: the index rebuild's readers read it anyway, and
 * once they tell its rows the spans not yet taken are left to them.
 */
export const SCAN_JOBS: readonly ScanJob[] = (['albums', 'artists', 'tracks'] as const).flatMap((table) => spansOf(table).map((span) => ({ table, span })));

/**
 * A scan's jobs, handed out one at a time, so that the jobs of a table read elsewhere can be
 * dropped; it knows when a table's last job has been read, so a small table is known before a
 * large one.
 */
export class ScanQueue {
  readonly #jobs: ScanJob[];
  readonly #dropped = new Set<CountedTable>();
  /** Jobs of each table not yet read to their end, handed out or not. */
  readonly #unread = new Map<CountedTable, number>();

  constructor(jobs: readonly ScanJob[]) {
    this.#jobs = [...jobs];
    for (const { table } of jobs) this.#unread.set(table, (this.#unread.get(table) ?? 0) + 1);
  }

  /** Jobs still to hand out. */
  get size(): number {
    return this.#jobs.filter((job) => !this.#dropped.has(job.table)).length;
  }

  next(): ScanJob | undefined {
    for (let job = this.#jobs.shift(); job; job = this.#jobs.shift()) if (!this.#dropped.has(job.table)) return job;
    return undefined;
  }

  /** Hands `job` out again (its reader failed). */
  again(job: ScanJob): void {
    this.#jobs.unshift(job);
  }

  /** Hands out no more jobs of `table`: another read tells its rows. */
  drop(table: CountedTable): void {
    this.#dropped.add(table);
  }

  /** Takes every job of `tables` not yet handed out. */
  take(tables: readonly CountedTable[]): ScanJob[] {
    const taken = this.#jobs.filter((job) => tables.includes(job.table) && !this.#dropped.has(job.table));
    for (const job of taken) this.#jobs.splice(this.#jobs.indexOf(job), 1);
    return taken;
  }

  /** Hands out no more jobs of `table`: the caller reads it whole, as `job`. */
  takeWhole(table: CountedTable): ScanJob {
    for (let i = this.#jobs.length - 1; i >= 0; i--) if (this.#jobs[i].table === table) this.#jobs.splice(i, 1);
    return { table, span: {} };
  }

  /**
   * Every row of `job` has been handed on: whether that completes its table (all its jobs read,
   * or a whole one), unless its rows are told by another read.
   */
  finished({ table, span }: ScanJob): boolean {
    const whole = span.lower === undefined && span.upper === undefined;
    const left = whole ? 0 : (this.#unread.get(table) ?? 1) - 1;
    this.#unread.set(table, left);
    return left === 0 && !this.#dropped.has(table);
  }
}

/**
 * The keys and groups of a span's rows, a page at a time, the next page asked for while the
 * current one is handed on. Used by the readers in workers and by the page itself, so it reads
 * through whichever connection it is given.
 */
export async function* groupPages(db: Dexie, { table, span }: ScanJob, pageSize?: number): AsyncGenerator<GroupPage> {
  const keyPath = db.table(table).schema.primKey.keyPath as string;
  for await (const rows of rowPages<Record<string, unknown>>(db.table(table), span, pageSize)) yield groupPage(table, rows, keyPath);
}

/** The keys of `rows` (under `keyPath`) and what each is counted under. */
export function groupPage(table: CountedTable, rows: readonly object[], keyPath: string): GroupPage {
  const records = rows as readonly Record<string, unknown>[];
  return { keys: records.map((row) => row[keyPath]), groups: records.map((row) => groupOf(table, row)) };
}

/**
 * Reads the queue's jobs somewhere and hands each page to `page`, and each job to `finished` once
 * all its pages are handed on; rejects if any job fails.
 */
export type ScanReader = (jobs: ScanQueue, page: (job: ScanJob, page: GroupPage) => void, finished?: (job: ScanJob) => void) => Promise<void>;

/** Reads the jobs' tables in the page's own thread, each whole: spans only share out work. */
export function readHere(db: Dexie): ScanReader {
  return async (jobs, page, finished) => {
    for (let job = jobs.next(); job; job = jobs.next()) {
      const whole = jobs.takeWhole(job.table);
      for await (const found of groupPages(db, whole)) page(whole, found);
      finished?.(whole);
    }
  };
}

/** Rows per page of a span read at once: most spans of a small table in one page. */
const AT_ONCE_PAGE = 5000;

/**
 * Reads the jobs of `tables` in the page's own thread, every span at once, so that their reads
 * are queued together in the engine rather than each behind other readers' requests.
 */
export async function readAtOnce(
  db: Dexie,
  jobs: ScanQueue,
  tables: readonly CountedTable[],
  page: (job: ScanJob, page: GroupPage) => void,
  finished?: (job: ScanJob) => void
): Promise<void> {
  await Promise.all(
    jobs.take(tables).map(async (job) => {
      for await (const found of groupPages(db, job, AT_ONCE_PAGE)) page(job, found);
      finished?.(job);
    })
  );
}

/** What a row is counted under: its library, and for an album also its release type. */
export function groupOf(table: CountedTable, row: Record<string, unknown> | undefined): string {
  const library = typeof row?.libraryId === 'string' ? row.libraryId : '';
  if (table !== 'albums') return library;
  const type = row?.mainReleaseType;
  return `${library}\u0000${typeof type === 'string' ? type : ''}`;
}

