// Row counts of the library tables (in all, per library, and albums per release type), kept in
// memory from the start on: one scan of each table, then every committed write of the page's
// database object brings them up to date. Counting rows in the engine's store walks every row
// (about 2 ms per thousand tracks; an index's range is slower still), so a large library's live
// counts would otherwise cost a walk of the whole table after every album the import writes.
import { cmp, Dexie, type DBCoreKeyRange, type DBCoreMutateRequest, type DBCoreMutateResponse, type DBCoreTable, type Middleware, type DBCore } from 'dexie';

import { groupOf, readAtOnce, readHere, SCAN_JOBS, ScanQueue, type CountedTable, type GroupPage, type ScanJob, type ScanReader } from './countPages';
import { holdsAtLeast, spareReaders, TRACKS_FOR_READERS } from './trackPages';

export type { CountedTable } from './countPages';
const COUNTED: readonly CountedTable[] = ['tracks', 'albums', 'artists'];
/** The tables with a row per album or artist, read before the tracks. */
const SMALL_TABLES: readonly CountedTable[] = ['albums', 'artists'];

type Change = { key: unknown; group: string | null } | { range: DBCoreKeyRange };

class TableCounts {
  /** Every row's key and group: complete once the scan has ended. */
  readonly rows = new Map<unknown, string>();
  /** Rows per group, right from the end of the scan on. */
  readonly groups = new Map<string, number>();
  state: 'idle' | 'scanning' | 'ready' = 'idle';
  scan = 0;
  /** While scanning: keys that commits have set since it began, and the ranges they deleted. */
  readonly #touched = new Set<unknown>();
  #deleted: DBCoreKeyRange[] = [];

  #count(group: string, by: number): void {
    const n = (this.groups.get(group) ?? 0) + by;
    if (n === 0) this.groups.delete(group);
    else this.groups.set(group, n);
  }

  apply(change: Change): void {
    if ('range' in change) {
      for (const key of [...this.rows.keys()]) if (inRange(key, change.range)) this.#set(key, null);
      if (this.state === 'scanning') this.#deleted.push(change.range);
    } else {
      if (this.state === 'scanning') this.#touched.add(change.key);
      this.#set(change.key, change.group);
    }
  }

  /**
   * A row as the scan read it. The scan's pages can arrive after commits that followed their
   * read (from a worker's connection they do), so what a commit since the scan began set or
   * deleted wins over them.
   */
  scanned(key: unknown, group: string): void {
    // Another read of the same rows can still hand on pages once the scan has ended.
    if (this.state !== 'scanning') return;
    if (this.#touched.has(key) || this.#deleted.some((range) => inRange(key, range))) return;
    this.rows.set(key, group);
  }

  #set(key: unknown, group: string | null): void {
    const old = this.rows.get(key);
    if (group === null) this.rows.delete(key);
    else this.rows.set(key, group);
    // While scanning, the groups are counted afresh at its end.
    if (old !== undefined) this.#count(old, -1);
    if (group !== null) this.#count(group, 1);
  }

  startScan(): number {
    this.reset();
    this.state = 'scanning';
    return this.scan;
  }

  finishScan(): void {
    this.groups.clear();
    for (const group of this.rows.values()) this.#count(group, 1);
    this.#touched.clear();
    this.#deleted = [];
    this.state = 'ready';
  }

  reset(): void {
    this.rows.clear();
    this.groups.clear();
    this.#touched.clear();
    this.#deleted = [];
    this.state = 'idle';
    this.scan++;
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

/** Hands the counts the track table's rows from a read of the whole table made anyway. */
export interface TrackFeed {
  /** Rows as they were read: their keys and what each is counted under. */
  rows(page: GroupPage): void;
  /** Every row of the table has been handed on. */
  done(): void;
  /** The read failed or stopped: the counts read the track table themselves. */
  failed(): void;
  /** The read is not made after all (a small table is read elsewhere): the counts read it themselves. */
  unused(): void;
}

type Totals = { artists: number; albums: number; tracks: number };

/** A count the engine made: exact while its table has had no write asked for since it began. */
interface EngineCount {
  writes: number;
  count: number;
}

/** Where the counts of the last session are kept for the next start: the page's local storage. */
export type CountsStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** The stored counts: each table's rows per group, and the schema version they were counted at. */
interface Snapshot {
  verno: number;
  groups: Record<CountedTable, [string, number][]>;
}

/** The stored counts as read at the start, with their text. */
interface HeldSnapshot {
  text: string;
  verno: number;
  groups: Map<CountedTable, Map<string, number>>;
}

/** How long after a commit, with no write since, the counts are stored for the next start. */
const SNAPSHOT_DELAY_MS = 500;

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
  readonly #read: ScanReader;
  readonly #tables = new Map<CountedTable, TableCounts>(COUNTED.map((name) => [name, new TableCounts()]));
  readonly #listeners = new Set<() => void>();
  /** Changes of transactions not yet committed. */
  readonly #pending = new WeakMap<object, Map<CountedTable, Change[]>>();
  /** Write transactions told of as they were made, whose commit applies their changes. */
  readonly #watched = new WeakSet<object>();
  /** Told when none of their tables is being scanned any more. */
  #waiting: { tables: readonly CountedTable[]; resolve: () => void }[] = [];
  #kept = false;
  /** The queue of the scan under way, whose track jobs a feed takes over. */
  #queue: ScanQueue | undefined;
  /** The tracks' scan whose rows come from a feed. */
  #fedScan: number | undefined;
  /** Writes under way through another connection, out of sight of the commits seen here. */
  #elsewhere = 0;
  /** Writes of each table asked for so far, here or (as far as told) through another connection. */
  readonly #writes = new Map<CountedTable, number>(COUNTED.map((name) => [name, 0]));
  /** Each table's count by the engine, asked for as its scan began, before the scan's reads. */
  #early = new Map<CountedTable, Promise<EngineCount | undefined>>();
  /** A library's tracks counted by the engine, at most once during a scan of the tracks. */
  #earlyTracksOf = new Map<string, Promise<EngineCount | undefined>>();

  /** Where the last session's counts are kept; none for a database of tests or tools. */
  readonly #store: CountsStore | undefined;
  readonly #storeKey: string;
  /**
   * The stored counts as found at the start and their text: used until the scan has ended, while
   * no write has been asked for since and the store still holds that same text.
   */
  #snapshot: HeldSnapshot | undefined;
  /** The text this object stored last, while no write has been asked for since. */
  #stored: string | undefined;
  #saveTimer: ReturnType<typeof setTimeout> | undefined;
  /** Write transactions made and not yet ended. */
  #openWrites = 0;
  /** False once a reset has begun: the page is emptied of everything, these counts included. */
  #storing = true;

  constructor(db: Dexie, read?: ScanReader, store?: CountsStore) {
    this.#db = db;
    this.#read = read ?? (typeof Worker === 'undefined' ? readHere(db) : readInWorkers(db));
    this.#store = store;
    this.#storeKey = `library-counts:${db.name}`;
    this.#snapshot = this.#loadSnapshot();
    // A page left (reloaded, closed) stores what a write since the last store changed.
    if (store && typeof globalThis.addEventListener === 'function') globalThis.addEventListener('pagehide', () => this.#save());
  }

  #loadSnapshot(): HeldSnapshot | undefined {
    const text = this.#storeGet();
    if (text === null) return undefined;
    try {
      const { verno, groups } = JSON.parse(text) as Snapshot;
      if (typeof verno !== 'number') return undefined;
      const tables = new Map<CountedTable, Map<string, number>>();
      for (const name of COUNTED) {
        const rows = groups[name];
        if (!Array.isArray(rows) || !rows.every(([group, n]) => typeof group === 'string' && Number.isInteger(n) && n > 0)) return undefined;
        tables.set(name, new Map(rows));
      }
      return { text, verno, groups: tables };
    } catch {
      return undefined;
    }
  }

  #storeGet(): string | null {
    try {
      return this.#store?.getItem(this.#storeKey) ?? null;
    } catch {
      return null;
    }
  }

  /**
   * The stored counts while provably nothing has written since they were stored: no write asked
   * for here since the start, the store holding the same text (another page's write removes it),
   * and the database open at the schema version they were counted at.
   */
  #heldSnapshot(): Map<CountedTable, Map<string, number>> | undefined {
    const snapshot = this.#snapshot;
    if (!snapshot || !this.#db.isOpen() || this.#elsewhere > 0) return undefined;
    if (this.#storeGet() !== snapshot.text || snapshot.verno !== this.#db.verno) {
      this.#snapshot = undefined;
      return undefined;
    }
    return snapshot.groups;
  }

  /** Asked for before the database is open, the stored counts wait for its opening, as a query would open it. */
  async #heldSnapshotOnceOpen(): Promise<Map<CountedTable, Map<string, number>> | undefined> {
    if (this.#snapshot && !this.#db.isOpen() && !this.#db.hasBeenClosed()) await this.#db.open().catch(() => undefined);
    return this.#heldSnapshot();
  }

  /** Removes the stored counts: done before every write, so a write that never ends leaves none. */
  #dropStored(): void {
    this.#snapshot = undefined;
    this.#stored = undefined;
    if (this.#saveTimer !== undefined) clearTimeout(this.#saveTimer);
    this.#saveTimer = undefined;
    try {
      this.#store?.removeItem(this.#storeKey);
    } catch (error) {
      console.warn('LIBRARY COUNTS | Could not remove the stored counts', error);
    }
  }

  /** Stores the counts for the next start once a run of commits has paused a moment. */
  #saveSoon(): void {
    if (!this.#store || !this.#storing) return;
    if (this.#saveTimer !== undefined) clearTimeout(this.#saveTimer);
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = undefined;
      this.#save();
    }, SNAPSHOT_DELAY_MS);
  }

  #save(): void {
    // Only counts known to equal what is committed: no write under way here or elsewhere.
    if (!this.#store || !this.#storing || !this.ready || this.#elsewhere > 0 || this.#openWrites > 0 || !this.#db.isOpen()) return;
    const groups = Object.fromEntries(COUNTED.map((name) => [name, [...this.#tables.get(name)!.groups]])) as Snapshot['groups'];
    const text = JSON.stringify({ verno: this.#db.verno, groups } satisfies Snapshot);
    if (text === this.#stored) return;
    try {
      this.#store.setItem(this.#storeKey, text);
      this.#stored = text;
    } catch (error) {
      console.warn('LIBRARY COUNTS | Could not store the counts', error);
    }
  }

  /** Once the scan has ended: the stored counts must have been those it found. */
  #checkSnapshot(): void {
    const snapshot = this.#snapshot;
    if (!snapshot) return;
    this.#snapshot = undefined;
    const same = COUNTED.every((name) => {
      const found = this.#tables.get(name)!.groups;
      const stored = snapshot.groups.get(name)!;
      return found.size === stored.size && [...found].every(([group, n]) => stored.get(group) === n);
    });
    if (!same) console.warn('LIBRARY COUNTS | The stored counts differed from the scan');
  }

  /** Whether every counted table is known, so counts come from memory. */
  get ready(): boolean {
    return COUNTED.every((name) => this.#tables.get(name)!.state === 'ready');
  }

  /** Whether the counts are known now or once the scan under way ends; false if it fails. */
  settled(): Promise<boolean> {
    if (this.ready) return Promise.resolve(true);
    if (COUNTED.some((name) => this.#tables.get(name)!.state === 'idle')) return Promise.resolve(false);
    return this.#whenRead(COUNTED).then(() => this.ready);
  }

  /** Resolves once none of `tables` is being scanned. */
  #whenRead(tables: readonly CountedTable[]): Promise<void> {
    if (tables.every((name) => this.#tables.get(name)!.state !== 'scanning')) return Promise.resolve();
    return new Promise((resolve) => this.#waiting.push({ tables, resolve }));
  }

  /**
   * The totals if known now: each table's from its scan, or from the engine's count asked for as
   * the scan began while that table has had no write since; undefined if one is not known.
   */
  async totalsSoon(): Promise<Totals | undefined> {
    if (this.ready) return this.totals();
    const stored = await this.#heldSnapshotOnceOpen();
    if (stored) return totalsOf((name) => stored.get(name)!);
    const names = ['artists', 'albums', 'tracks'] as const;
    const early = await Promise.all(names.map((name) => this.#early.get(name)));
    const [artists, albums, tracks] = names.map((name, i) => (this.#tables.get(name)!.state === 'ready' ? this.#tables.get(name)!.rows.size : this.#holds(early[i], name)));
    return artists === undefined || albums === undefined || tracks === undefined ? undefined : { artists, albums, tracks };
  }

  /**
   * The insights' counts once the small tables are read, with the tracks from the scan or from
   * an engine's count while the track table has had no write since; undefined if the tracks are
   * not known so.
   */
  async statsSoon(libraryId?: string): Promise<LibraryStatsCounts | undefined> {
    if (this.ready) return this.stats(libraryId);
    const stored = await this.#heldSnapshotOnceOpen();
    if (stored) return statsOf((name) => stored.get(name)!, libraryId);
    if (this.#tables.get('tracks')!.state !== 'scanning') return undefined;
    const counted = libraryId === undefined ? this.#early.get('tracks') : this.#tracksOf(libraryId);
    const [count] = await Promise.all([counted, this.#whenRead(SMALL_TABLES)]);
    if (this.ready) return this.stats(libraryId);
    if (this.#tables.get('albums')!.state !== 'ready' || this.#tables.get('artists')!.state !== 'ready') return undefined;
    const tracks = this.#holds(count, 'tracks');
    return tracks === undefined ? undefined : { ...this.stats(libraryId), tracks };
  }

  /** The count while it holds for `name`: no write of that table asked for since it began. */
  #holds(counted: EngineCount | undefined, name: CountedTable): number | undefined {
    return counted && this.#elsewhere === 0 && counted.writes === this.#writes.get(name) ? counted.count : undefined;
  }

  /** The engine's count of `ask`, with the writes of `name` asked for before it began. */
  #engineCount(name: CountedTable, ask: () => Promise<number>): Promise<EngineCount | undefined> {
    if (this.#elsewhere > 0) return Promise.resolve(undefined);
    const writes = this.#writes.get(name)!;
    return ask().then(
      (count) => ({ writes, count }),
      (error) => {
        console.warn('LIBRARY COUNTS | Engine count failed', error);
        return undefined;
      }
    );
  }

  /**
   * Asks the engine for each table's count before the scan's reads: they walk rows where the
   * scan reads them, and answer first while nothing is queued before them.
   */
  #countEarly(scanned: readonly CountedTable[]): void {
    this.#earlyTracksOf.clear();
    for (const name of scanned) {
      const counted = this.#engineCount(name, () => Dexie.ignoreTransaction(() => this.#db.table(name).count()));
      this.#early.set(name, counted);
      void counted.then((count) => this.#checkStoredTotal(name, count));
    }
  }

  /** The engine's count of a table while it holds: the stored counts must agree with it. */
  #checkStoredTotal(name: CountedTable, counted: EngineCount | undefined): void {
    const stored = this.#heldSnapshot();
    const count = this.#holds(counted, name);
    if (!stored || count === undefined || sumOf(stored.get(name)!) === count) return;
    console.warn('LIBRARY COUNTS | The stored counts differed from the engine count of', name);
    this.#snapshot = undefined;
    this.#notify();
  }

  /**
   * The tracks of `libraryId` counted by the engine through its index, when first asked for
   * during a scan of the tracks (a count of every library as the scan began would cost each
   * scan as much DB time again).
   */
  #tracksOf(libraryId: string): Promise<EngineCount | undefined> {
    let counted = this.#earlyTracksOf.get(libraryId);
    if (!counted) {
      counted = this.#engineCount('tracks', () => Dexie.ignoreTransaction(() => this.#db.table('tracks').where('libraryId').equals(libraryId).count()));
      this.#earlyTracksOf.set(libraryId, counted);
    }
    return counted;
  }

  /** A write of `name` is asked for, here or through another connection: its early count no longer holds. */
  willWrite(name: CountedTable): void {
    this.#writes.set(name, this.#writes.get(name)! + 1);
    this.#dropStored();
  }

  /** Stores no counts from now on in this page, and removes those stored (the database is reset). */
  stopStoring(): void {
    this.#storing = false;
    this.#dropStored();
  }

  /** Scans the tables now and keeps them known from then on, so a screen finds them ready. */
  keep(): void {
    this.#kept = true;
    void this.#scanUnknown();
  }

  /**
   * Calls `changed` after every committed change of the counts (and once they are all known);
   * while someone follows them, unknown tables are scanned.
   */
  follow(changed: () => void): () => void {
    this.#listeners.add(changed);
    void this.#scanUnknown();
    return () => this.#listeners.delete(changed);
  }

  /**
   * For a read of the whole track table that starts now anyway (the index rebuild's readers):
   * the track rows are counted from it, and the scan under way leaves the track table's spans
   * not yet taken to it, so the table is not read twice at the same time. Undefined when the
   * tracks need no scan or a feed is under way already.
   */
  feedTracks(): TrackFeed | undefined {
    const tracks = this.#tables.get('tracks')!;
    if (this.#fed('tracks') || tracks.state === 'ready') return undefined;
    if (tracks.state === 'idle') {
      if (!this.#wanted) return undefined;
      tracks.startScan();
    }
    const scan = tracks.scan;
    this.#fedScan = scan;
    this.#queue?.drop('tracks');
    const current = () => this.#fedScan === scan && tracks.scan === scan && tracks.state === 'scanning';
    const end = (outcome: 'done' | 'failed' | 'unused') => {
      if (!current()) return;
      this.#fedScan = undefined;
      if (outcome === 'done') tracks.finishScan();
      else {
        if (outcome === 'failed') console.warn('LIBRARY COUNTS | Track rows not told, reading them here');
        tracks.reset();
        if (this.#wanted) void this.#scanUnknown();
      }
      if (this.ready) this.#notify();
      this.#settle();
    };
    return {
      rows: ({ keys, groups }) => {
        if (!current()) return;
        for (let i = 0; i < keys.length; i++) tracks.scanned(keys[i], groups[i]);
      },
      done: () => end('done'),
      failed: () => end('failed'),
      unused: () => end('unused')
    };
  }

  /** Whether the counts are kept or followed, so unknown tables are scanned. */
  get #wanted(): boolean {
    return this.#kept || this.#listeners.size > 0;
  }

  /** Whether a feed counts the tracks' scan under way. */
  #fed(name: CountedTable): boolean {
    const table = this.#tables.get(name)!;
    return name === 'tracks' && this.#fedScan === table.scan && table.state === 'scanning';
  }

  /**
   * Whether the kept rows are those committed now: false while another connection writes, so a
   * writer that trusts them to skip its own reads reads instead.
   */
  get exact(): boolean {
    return this.#elsewhere === 0 && this.ready;
  }

  /** Runs `work`, which writes through a connection of its own; the counts are read again after. */
  async whileWrittenElsewhere<T>(work: () => Promise<T>): Promise<T> {
    this.#elsewhere++;
    for (const name of COUNTED) this.willWrite(name);
    try {
      return await work();
    } finally {
      this.#elsewhere--;
      this.forget();
    }
  }

  /** Forgets everything (the rows were changed behind this database object's back). */
  forget(): void {
    for (const name of COUNTED) this.willWrite(name);
    for (const table of this.#tables.values()) table.reset();
    if (this.#wanted) void this.#scanUnknown();
    this.#settle();
    this.#notify();
  }

  /**
   * Whether a committed row has this key: known once the table's scan has ended, `undefined`
   * before. Rows put by a transaction still open are not seen.
   */
  hasRow(name: CountedTable, key: unknown): boolean | undefined {
    const table = this.#tables.get(name)!;
    return table.state === 'ready' && this.#elsewhere === 0 ? table.rows.has(key) : undefined;
  }

  /** Row counts of the three tables over all libraries; only when `ready`. */
  totals(): { artists: number; albums: number; tracks: number } {
    const size = (name: CountedTable) => this.#tables.get(name)!.rows.size;
    return { artists: size('artists'), albums: size('albums'), tracks: size('tracks') };
  }

  /** The insights' counts, of one library or of all; only when `ready`. */
  stats(libraryId?: string): LibraryStatsCounts {
    return statsOf((name) => this.#tables.get(name)!.groups, libraryId);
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

  #settle(): void {
    if (this.ready) {
      this.#checkSnapshot();
      this.#save();
    }
    const read = (tables: readonly CountedTable[]) => tables.every((name) => this.#tables.get(name)!.state !== 'scanning');
    const waiting = this.#waiting;
    this.#waiting = waiting.filter(({ tables }) => !read(tables));
    for (const { tables, resolve } of waiting) if (read(tables)) resolve();
    if (this.ready) {
      this.#early.clear();
      this.#earlyTracksOf.clear();
    }
  }

  /** One scan of every table not yet known. */
  async #scanUnknown(): Promise<void> {
    const scans = new Map<CountedTable, number>();
    for (const [name, table] of this.#tables) if (table.state === 'idle') scans.set(name, table.startScan());
    if (scans.size === 0) return;
    const current = (name: CountedTable) => scans.get(name) === this.#tables.get(name)!.scan;
    // A table a feed counts is the feed's to finish or give back.
    const own = (name: CountedTable) => current(name) && this.#tables.get(name)!.state === 'scanning' && !this.#fed(name);
    // A small table is known as soon as it is read, before a large one.
    const tableRead = (name: CountedTable) => {
      if (!own(name)) return;
      this.#tables.get(name)!.finishScan();
      if (this.ready) this.#notify();
      this.#settle();
    };
    const queue = new ScanQueue(SCAN_JOBS.filter((job) => scans.has(job.table)));
    this.#queue = queue;
    this.#countEarly([...scans.keys()]);
    try {
      await this.#read(
        queue,
        ({ table: name }, { keys, groups }) => {
          if (!current(name)) return;
          const table = this.#tables.get(name)!;
          for (let i = 0; i < keys.length; i++) table.scanned(keys[i], groups[i]);
        },
        (job) => {
          if (queue.finished(job)) tableRead(job.table);
        }
      );
      for (const name of scans.keys()) if (own(name)) this.#tables.get(name)!.finishScan();
      if (this.ready) this.#notify();
    } catch (error) {
      for (const name of scans.keys()) if (own(name)) this.#tables.get(name)!.reset();
      console.warn('LIBRARY COUNTS | Scan failed', error);
    } finally {
      if (this.#queue === queue) this.#queue = undefined;
    }
    this.#settle();
  }

  /**
   * A write transaction as it is made: its changes are applied when it commits, before the
   * database library's own handler tells the writer (that handler is set just after this, and a
   * writer resuming then must find its write counted).
   */
  watch(trans: EventTarget): void {
    if (typeof trans.addEventListener !== 'function') return;
    this.#watched.add(trans);
    this.#openWrites++;
    // A transaction ends once, in one of the two (a request's error aborts it, or was handled).
    const end = () => {
      this.#openWrites--;
      if (this.ready) this.#saveSoon();
    };
    trans.addEventListener('complete', () => {
      const pending = this.#pending.get(trans);
      if (pending) this.#commit(pending);
      end();
    });
    trans.addEventListener('abort', end);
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
      // One not made through the middleware (an upgrade's) is watched from its first write.
      if (!this.#watched.has(trans)) {
        const committed = pending;
        trans.addEventListener('complete', () => this.#commit(committed));
      }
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

type ReaderMessage = GroupPage | { done: true } | { error: string };

/**
 * Readers in workers for a large library, each handed the next job as it ends one; the page
 * reads a small library itself, and the rest of a large one if a reader fails. Two readers: at
 * start-up the index rebuild's readers tell the track rows, which leaves these the small tables.
 */
export function readInWorkers(db: Dexie, tracksForReaders = TRACKS_FOR_READERS): ScanReader {
  return async (jobs, page, finished) => {
    // The small tables first and in the page, their reads queued before the track table's readers.
    await readAtOnce(db, jobs, SMALL_TABLES, page, finished);
    if (jobs.size === 0) return;
    if (!(await holdsAtLeast(db, tracksForReaders))) return readHere(db)(jobs, page, finished);
    const readers = Math.min(spareReaders(2), jobs.size);
    const workers: Worker[] = [];
    // The job each reader is on, handed out again if the readers fail.
    const current = new Map<Worker, ScanJob>();
    const read = () =>
      new Promise<void>((resolve, reject) => {
        const worker = new Worker(new URL('./countsReader.worker.ts', import.meta.url), { type: 'module' });
        workers.push(worker);
        const hand = () => {
          const job = jobs.next();
          if (!job) return resolve();
          current.set(worker, job);
          worker.postMessage({ name: db.name, job });
        };
        worker.onmessage = ({ data }: MessageEvent<ReaderMessage>) => {
          if ('error' in data) reject(new Error(data.error));
          else if ('done' in data) {
            const done = current.get(worker)!;
            current.delete(worker);
            finished?.(done);
            hand();
          } else page(current.get(worker)!, data);
        };
        worker.onerror = (event) => {
          event.preventDefault();
          reject(new Error(event.message || 'Counts reader failed'));
        };
        hand();
      });
    try {
      await Promise.all(Array.from({ length: readers }, read));
    } catch (error) {
      // Pages already taken stay: each was a true picture of its rows when it was read.
      console.warn('LIBRARY COUNTS | Readers failed, reading here', error);
      for (const worker of workers.splice(0)) worker.terminate();
      for (const job of current.values()) jobs.again(job);
      await readHere(db)(jobs, page, finished);
    } finally {
      for (const worker of workers) worker.terminate();
    }
  };
}

/** Rows per group of each table; a table's rows are the sum of its groups. */
type GroupsOf = (name: CountedTable) => ReadonlyMap<string, number>;

function sumOf(groups: ReadonlyMap<string, number>, wanted: (group: string) => boolean = () => true): number {
  let n = 0;
  for (const [group, count] of groups) if (wanted(group)) n += count;
  return n;
}

function totalsOf(groups: GroupsOf): Totals {
  return { artists: sumOf(groups('artists')), albums: sumOf(groups('albums')), tracks: sumOf(groups('tracks')) };
}

/** The insights' counts, of one library or of all. */
function statsOf(groups: GroupsOf, libraryId?: string): LibraryStatsCounts {
  const albums = groups('albums');
  const library = (group: string) => (libraryId === undefined ? true : group.slice(0, group.indexOf('\u0000')) === libraryId);
  const ofType = (type: string) => sumOf(albums, (group) => library(group) && group.slice(group.indexOf('\u0000') + 1) === type);
  const ofLibrary = (name: 'artists' | 'tracks') => (libraryId === undefined ? sumOf(groups(name)) : (groups(name).get(libraryId) ?? 0));
  return {
    artists: ofLibrary('artists'),
    albums: sumOf(albums, library),
    tracks: ofLibrary('tracks'),
    lps: ofType('album'),
    eps: ofType('ep'),
    singles: ofType('single')
  };
}

const attached = new WeakMap<Dexie, LibraryCounts>();

/**
 * Keeps counts of `db`'s library tables from now on; call before the database is opened. With a
 * `store`, the counts are kept there for the next start, which answers from them until its scan
 * has ended while nothing has written since.
 */
export function attachLibraryCounts(db: Dexie, read?: ScanReader, store?: CountsStore): LibraryCounts {
  const counts = new LibraryCounts(db, read, store);
  attached.set(db, counts);
  const middleware: Middleware<DBCore> = {
    stack: 'dbcore',
    name: 'LibraryCounts',
    create: (down) => ({
      ...down,
      transaction: (stores, mode, options) => {
        const trans = down.transaction(stores, mode, options);
        if (mode === 'readwrite' && stores.some((name) => (COUNTED as readonly string[]).includes(name))) counts.watch(trans as unknown as EventTarget);
        return trans;
      },
      table: (tableName: string): DBCoreTable => {
        const table = down.table(tableName);
        if (!(COUNTED as readonly string[]).includes(tableName)) return table;
        const keyPath = table.schema.primaryKey.keyPath;
        return {
          ...table,
          mutate: async (req) => {
            counts.willWrite(tableName as CountedTable);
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
