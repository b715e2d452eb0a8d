// Row counts of the library tables (in all, per library, and albums per release type), kept in
// memory while a screen follows them: one scan of each table, then every committed write of the
// page's database object brings them up to date. Counting rows in the engine's store walks every
// row (about 2 ms per thousand tracks), so a large library's live counts would otherwise cost a
// walk of the whole table after every album the import writes.
import { cmp, Dexie, type DBCoreKeyRange, type DBCoreMutateRequest, type DBCoreMutateResponse, type DBCoreTable, type Middleware, type DBCore } from 'dexie';

export type CountedTable = 'tracks' | 'albums' | 'artists';
const COUNTED: readonly CountedTable[] = ['tracks', 'albums', 'artists'];

/** Rows read at once while a table is scanned. */
const SCAN_PAGE = 1000;

/** What a row is counted under: its library, and for an album also its release type. */
function groupOf(table: CountedTable, row: Record<string, unknown> | undefined): string {
  const library = typeof row?.libraryId === 'string' ? row.libraryId : '';
  if (table !== 'albums') return library;
  const type = row?.mainReleaseType;
  return `${library}\u0000${typeof type === 'string' ? type : ''}`;
}

type Change = { key: unknown; group: string | null } | { range: DBCoreKeyRange };

class TableCounts {
  /** Every row's key and group: complete once the scan has ended. */
  readonly rows = new Map<unknown, string>();
  /** Rows per group, right from the end of the scan on. */
  readonly groups = new Map<string, number>();
  state: 'idle' | 'scanning' | 'ready' = 'idle';
  scan = 0;

  #count(group: string, by: number): void {
    const n = (this.groups.get(group) ?? 0) + by;
    if (n === 0) this.groups.delete(group);
    else this.groups.set(group, n);
  }

  apply(change: Change): void {
    if ('range' in change) {
      for (const key of [...this.rows.keys()]) if (inRange(key, change.range)) this.#set(key, null);
    } else {
      this.#set(change.key, change.group);
    }
  }

  #set(key: unknown, group: string | null): void {
    const old = this.rows.get(key);
    if (group === null) this.rows.delete(key);
    else this.rows.set(key, group);
    // While scanning, the groups are counted afresh at its end.
    if (old !== undefined) this.#count(old, -1);
    if (group !== null) this.#count(group, 1);
  }

  finishScan(): void {
    this.groups.clear();
    for (const group of this.rows.values()) this.#count(group, 1);
    this.state = 'ready';
  }

  reset(): void {
    this.rows.clear();
    this.groups.clear();
    this.state = 'idle';
    this.scan++;
  }

  /** Rows whose group satisfies `wanted`. */
  sum(wanted: (group: string) => boolean): number {
    let n = 0;
    for (const [group, count] of this.groups) if (wanted(group)) n += count;
    return n;
  }
}

function inRange(key: unknown, range: DBCoreKeyRange): boolean {
  // Range types of the database core: 1 one key, 2 a range, 3 every key, 4 no key.
  if (range.type === 3) return true;
  if (range.type === 4) return false;
  if (range.lower !== undefined) {
    const c = cmp(key, range.lower);
    if (c < 0 || (c === 0 && range.lowerOpen)) return false;
  }
  if (range.upper !== undefined) {
    const c = cmp(key, range.upper);
    if (c > 0 || (c === 0 && range.upperOpen)) return false;
  }
  return true;
}

export interface LibraryStatsCounts {
  artists: number;
  albums: number;
  tracks: number;
  lps: number;
  eps: number;
  singles: number;
}

export class LibraryCounts {
  readonly #db: Dexie;
  readonly #tables = new Map<CountedTable, TableCounts>(COUNTED.map((name) => [name, new TableCounts()]));
  readonly #listeners = new Set<() => void>();
  /** Changes of transactions not yet committed. */
  readonly #pending = new WeakMap<object, Map<CountedTable, Change[]>>();

  constructor(db: Dexie) {
    this.#db = db;
  }

  /** Whether every counted table is known, so counts come from memory. */
  get ready(): boolean {
    return COUNTED.every((name) => this.#tables.get(name)!.state === 'ready');
  }

  /**
   * Calls `changed` after every committed change of the counts (and once they are all known);
   * while someone follows them, unknown tables are scanned.
   */
  follow(changed: () => void): () => void {
    this.#listeners.add(changed);
    for (const name of COUNTED) if (this.#tables.get(name)!.state === 'idle') void this.#scan(name);
    return () => this.#listeners.delete(changed);
  }

  /** Forgets everything (the rows were changed behind this database object's back). */
  forget(): void {
    for (const table of this.#tables.values()) table.reset();
    if (this.#listeners.size > 0) for (const name of COUNTED) void this.#scan(name);
    this.#notify();
  }

  /** Row counts of the three tables over all libraries; only when `ready`. */
  totals(): { artists: number; albums: number; tracks: number } {
    const size = (name: CountedTable) => this.#tables.get(name)!.rows.size;
    return { artists: size('artists'), albums: size('albums'), tracks: size('tracks') };
  }

  /** The insights' counts, of one library or of all; only when `ready`. */
  stats(libraryId?: string): LibraryStatsCounts {
    const tracks = this.#tables.get('tracks')!;
    const artists = this.#tables.get('artists')!;
    const albums = this.#tables.get('albums')!;
    const library = (group: string) => (libraryId === undefined ? true : group.slice(0, group.indexOf('\u0000')) === libraryId);
    const ofType = (type: string) => albums.sum((group) => library(group) && group.slice(group.indexOf('\u0000') + 1) === type);
    return {
      artists: libraryId === undefined ? artists.rows.size : (artists.groups.get(libraryId) ?? 0),
      albums: libraryId === undefined ? albums.rows.size : albums.sum(library),
      tracks: libraryId === undefined ? tracks.rows.size : (tracks.groups.get(libraryId) ?? 0),
      lps: ofType('album'),
      eps: ofType('ep'),
      singles: ofType('single')
    };
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('LIBRARY COUNTS |', error);
      }
    }
  }

  async #scan(name: CountedTable): Promise<void> {
    const table = this.#tables.get(name)!;
    table.reset();
    table.state = 'scanning';
    const scan = table.scan;
    const store = this.#db.table(name);
    const keyPath = store.schema.primKey.keyPath as string;
    try {
      let last: unknown;
      for (;;) {
        const rows: Record<string, unknown>[] = await (last === undefined ? store.toCollection() : store.where(':id').above(last)).limit(SCAN_PAGE).toArray();
        if (table.scan !== scan) return;
        // Commits during the scan have set their rows already; a page read before such a commit
        // arrives before it, one read after it holds the row as it was written.
        for (const row of rows) table.rows.set(row[keyPath], groupOf(name, row));
        if (rows.length < SCAN_PAGE) break;
        last = rows[rows.length - 1][keyPath];
      }
      table.finishScan();
      if (this.ready) this.#notify();
    } catch (error) {
      if (table.scan === scan) table.reset();
      console.warn('LIBRARY COUNTS | Scan failed', name, error);
    }
  }

  /** Notes a write's effect, to be applied when its transaction commits. */
  noteMutation(name: CountedTable, keyPath: string | null, req: DBCoreMutateRequest, res: DBCoreMutateResponse): void {
    const trans = req.trans as unknown as EventTarget;
    let pending = this.#pending.get(trans);
    if (!pending) {
      if (typeof trans.addEventListener !== 'function') {
        // Not a transaction this can watch: counting from memory would go wrong.
        queueMicrotask(() => this.forget());
        return;
      }
      pending = new Map();
      this.#pending.set(trans, pending);
      const committed = pending;
      trans.addEventListener('complete', () => this.#commit(committed));
    }
    let changes = pending.get(name);
    if (!changes) pending.set(name, (changes = []));
    const failed = (i: number) => res.failures[i] !== undefined;
    if (req.type === 'add' || req.type === 'put') {
      req.values.forEach((value, i) => {
        if (failed(i)) return;
        const key = req.keys?.[i] ?? res.results?.[i] ?? (keyPath ? (value as Record<string, unknown>)[keyPath] : undefined);
        if (key !== undefined) changes.push({ key, group: groupOf(name, value as Record<string, unknown>) });
      });
    } else if (req.type === 'delete') {
      req.keys.forEach((key, i) => {
        if (!failed(i)) changes.push({ key, group: null });
      });
    } else {
      changes.push({ range: req.range });
    }
  }

  #commit(pending: Map<CountedTable, Change[]>): void {
    for (const [name, changes] of pending) {
      const table = this.#tables.get(name)!;
      if (table.state === 'idle') continue;
      for (const change of changes) table.apply(change);
    }
    if (this.ready && this.#listeners.size > 0) this.#notify();
  }
}

const attached = new WeakMap<Dexie, LibraryCounts>();

/** Keeps counts of `db`'s library tables from now on; call before the database is opened. */
export function attachLibraryCounts(db: Dexie): LibraryCounts {
  const counts = new LibraryCounts(db);
  attached.set(db, counts);
  const middleware: Middleware<DBCore> = {
    stack: 'dbcore',
    name: 'LibraryCounts',
    create: (down) => ({
      ...down,
      table: (tableName: string): DBCoreTable => {
        const table = down.table(tableName);
        if (!(COUNTED as readonly string[]).includes(tableName)) return table;
        const keyPath = table.schema.primaryKey.keyPath;
        return {
          ...table,
          mutate: async (req) => {
            const res = await table.mutate(req);
            counts.noteMutation(tableName as CountedTable, typeof keyPath === 'string' ? keyPath : null, req, res);
            return res;
          }
        };
      }
    })
  };
  db.use(middleware);
  return counts;
}

/** The counts kept for `db`, if any. */
export function libraryCountsOf(db: Dexie): LibraryCounts | undefined {
  return attached.get(db);
}
