import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachLibraryCounts, readInWorkers, type LibraryCounts, type TrackFeed } from './counts';
import { groupPages, readAtOnce, readHere, type CountedTable, type GroupPage, type ScanJob, type ScanReader } from './countPages';
import { getLibraryCounts } from './queries';
import { createLibraryDb, type AlbumRecord, type ArtistRecord, type LibraryDb, type TrackRecord } from './db';
import { writeAlbum } from './bulk';
import { readLibraryStats } from '../screens/libraryStats';
import { MemoryStorage, uniqueDbName } from './testSupport';

const track = (trackId: string, libraryId: string | undefined) => ({ trackId, libraryId, albumId: 'a', title: trackId }) as TrackRecord;
const album = (albumId: string, libraryId: string, mainReleaseType: string) => ({ albumId, libraryId, mainReleaseType }) as AlbumRecord;
const artist = (artistId: string, libraryId: string) => ({ artistId, libraryId, name: artistId }) as ArtistRecord;

let name: string;
let db: LibraryDb;
let truth: LibraryDb;
let counts: LibraryCounts;
let changes: number;
let stop: () => void;

beforeEach(async () => {
  name = uniqueDbName('counts');
  db = createLibraryDb(name);
  counts = attachLibraryCounts(db);
  await db.open();
  // A second connection without kept counts reads what is really stored.
  truth = createLibraryDb(name);
  await truth.open();
  await db.tracks.bulkAdd([track('t1', 'lib-a'), track('t2', 'lib-a'), track('t3', 'lib-b'), track('demo', undefined)]);
  await db.albums.bulkAdd([album('a1', 'lib-a', 'album'), album('a2', 'lib-a', 'ep'), album('a3', 'lib-b', 'single')]);
  await db.artists.bulkAdd([artist('r1', 'lib-a'), artist('r2', 'lib-b')]);
  changes = 0;
  stop = counts.follow(() => changes++);
  await vi.waitFor(() => expect(counts.ready).toBe(true));
});

afterEach(() => {
  stop();
  db.close();
  truth.close();
});

async function expectCountsTrue() {
  for (const libraryId of [undefined, 'lib-a', 'lib-b', 'lib-new']) {
    expect(counts.stats(libraryId), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, truth));
  }
  const [artists, albums, tracks] = await Promise.all([truth.artists.count(), truth.albums.count(), truth.tracks.count()]);
  expect(counts.totals()).toEqual({ artists, albums, tracks });
  // With the totals equal, every stored key known means no other key is.
  for (const table of ['tracks', 'albums', 'artists'] as const) {
    for (const key of await truth.table(table).toCollection().primaryKeys()) expect(counts.hasRow(table, key), `${table} ${key}`).toBe(true);
    expect(counts.hasRow(table, 'never-stored')).toBe(false);
  }
}

describe('kept library counts', () => {
  it('start from a scan of every table', async () => {
    await expectCountsTrue();
    expect(counts.stats('lib-a')).toMatchObject({ tracks: 2, albums: 2, artists: 1, lps: 1, eps: 1, singles: 0 });
  });

  it.each<[string, (db: LibraryDb) => Promise<unknown>]>([
    ['a new row', (d) => d.tracks.add(track('t4', 'lib-b'))],
    ['a row put again into another library', (d) => d.tracks.put(track('t1', 'lib-b'))],
    ['an album whose release type changes', (d) => d.albums.update('a1', { mainReleaseType: 'single' })],
    ['rows of a deleted library', (d) => d.tracks.where('libraryId').equals('lib-a').delete()],
    ['a deleted key and one that never was', (d) => d.tracks.bulkDelete(['t3', 'nope'])],
    ['a range of keys, its upper end left out', (d) => d.albums.where(':id').between('a2', 'a3').delete()],
    ['a cleared table', (d) => d.artists.clear()],
    ['adds of which some keys exist', (d) => d.tracks.bulkAdd([track('t1', 'lib-b'), track('t5', 'lib-new')]).catch(() => {})],
    ['a new library moved in by modify', (d) => d.tracks.toCollection().modify((t) => void (t.libraryId = 'lib-new'))],
    ['an album with its artists and tracks', (d) => writeAlbum({ album: album('a9', 'lib-new', 'album'), artists: [artist('r1', 'lib-new')], tracks: [track('t9', 'lib-new'), track('t1', 'lib-new')], synced: 2 }, d)]
  ])('follow %s', async (_case, write) => {
    const before = changes;
    await write(db);
    await vi.waitFor(() => expect(changes).toBeGreaterThan(before));
    await expectCountsTrue();
  });

  it('leave out the writes of a transaction that was rolled back', async () => {
    await db
      .transaction('rw', db.tracks, db.albums, async () => {
        await db.tracks.bulkPut([track('t7', 'lib-a'), track('t8', 'lib-a')]);
        await db.albums.delete('a1');
        throw new Error('folder failed');
      })
      .catch(() => {});
    await expectCountsTrue();
    expect(counts.stats().tracks).toBe(4);
  });

  it('hold writes made while the tables were still being scanned', async () => {
    counts.forget();
    expect(counts.ready).toBe(false);
    // Not known while scanning: a key the scan has not reached yet may be stored.
    expect(counts.hasRow('tracks', 't1')).toBeUndefined();
    expect(counts.hasRow('tracks', 'never-stored')).toBeUndefined();
    await Promise.all([db.tracks.bulkPut([track('t1', 'lib-b'), track('t6', 'lib-a')]), db.albums.delete('a3')]);
    await vi.waitFor(() => expect(counts.ready).toBe(true));
    await expectCountsTrue();
  });

  it('scan again after writes through another connection', async () => {
    await truth.tracks.bulkAdd([track('w1', 'lib-b'), track('w2', 'lib-b')]);
    counts.forget();
    await vi.waitFor(() => expect(counts.ready).toBe(true));
    await expectCountsTrue();
  });

  it('claim no key while another connection writes, and scan again after', async () => {
    // A writer skips its collision reads on what these say: a row put out of sight must not read as absent.
    await counts.whileWrittenElsewhere(async () => {
      await truth.tracks.add(track('w3', 'lib-b'));
      expect(counts.exact).toBe(false);
      expect(counts.hasRow('tracks', 'w3')).toBeUndefined();
      expect(counts.hasRow('tracks', 't1')).toBeUndefined();
    });
    await vi.waitFor(() => expect(counts.exact).toBe(true));
    await expectCountsTrue();
  });

  it('stop telling of changes once nobody follows them', async () => {
    stop();
    const before = changes;
    await db.tracks.add(track('late', 'lib-a'));
    await db.tracks.get('late');
    expect(changes).toBe(before);
  });
});

describe('the scan of the kept counts', () => {
  let other: LibraryDb | undefined;
  afterEach(() => {
    other?.close();
    other = undefined;
    vi.unstubAllGlobals();
  });

  async function seeded(reader?: (db: LibraryDb) => ScanReader) {
    const dbName = uniqueDbName('scan');
    const seed = createLibraryDb(dbName);
    await seed.open();
    await seed.tracks.bulkAdd([track('track-1a', 'lib-a'), track('track-9b', 'lib-a'), track('track-fc', 'lib-b'), track('other', 'lib-b')]);
    await seed.albums.bulkAdd([album('album-1', 'lib-a', 'album'), album('album-e', 'lib-b', 'ep')]);
    await seed.artists.bulkAdd([artist('artist-1', 'lib-a')]);
    seed.close();
    other = createLibraryDb(dbName);
    const kept = attachLibraryCounts(other, reader?.(other));
    await other.open();
    return { kept, db: other, reference: createLibraryDb(dbName) };
  }

  async function expectTrue(kept: LibraryCounts, reference: LibraryDb) {
    await reference.open();
    for (const libraryId of [undefined, 'lib-a', 'lib-b']) expect(kept.stats(libraryId), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, reference));
    reference.close();
  }

  it('keeps the counts without a follower, and one-off reads answer during the scan', async () => {
    const { kept, db: own, reference } = await seeded();
    kept.keep();
    expect(kept.ready).toBe(false);
    expect(await getLibraryCounts(own)).toEqual({ artists: 1, albums: 2, tracks: 4 });
    expect(await readLibraryStats({ libraryId: 'lib-b' }, own)).toMatchObject({ tracks: 2, albums: 1, eps: 1, artists: 0 });
    expect(await kept.settled()).toBe(true);
    await own.tracks.add(track('track-2d', 'lib-b'));
    expect(kept.stats('lib-b').tracks).toBe(3);
    await expectTrue(kept, reference);
  });

  it('answers from the scan when the engine cannot count during it', async () => {
    const { kept, db: own } = await seeded();
    vi.spyOn(own.tracks, 'count').mockRejectedValue(new Error('count failed'));
    kept.keep();
    expect(await getLibraryCounts(own)).toEqual({ artists: 1, albums: 2, tracks: 4 });
  });

  it('lets what commits wrote win over pages read before them and handed on after them', async () => {
    // The pages are all read first, then handed on only after the writes below have committed,
    // as a worker's pages can arrive after a commit on the page's own connection.
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    let read!: () => void;
    const allRead = new Promise<void>((resolve) => (read = resolve));
    const { kept, db: own, reference } = await seeded((db) => async (jobs, page) => {
      const found: [ScanJob, GroupPage][] = [];
      await readHere(db)(jobs, (job, p) => found.push([job, p]));
      read();
      await released;
      for (const [job, p] of found) page(job, p);
    });
    kept.keep();
    await allRead;
    await own.tracks.delete('track-1a');
    await own.tracks.put(track('track-fc', 'lib-a'));
    await own.albums.where(':id').between('album-1', 'album-f').delete();
    await own.albums.add(album('album-2', 'lib-b', 'single'));
    release();
    expect(await kept.settled()).toBe(true);
    expect(kept.stats()).toMatchObject({ tracks: 3, albums: 1, singles: 1, lps: 0 });
    await expectTrue(kept, reference);
  });

  it.each<[string, (db: LibraryDb) => ScanReader, boolean]>([
    ['a failed read in the page', () => () => Promise.reject(new Error('disk gone')), false],
    ['readers in workers that fail, so the page reads itself', (db) => (vi.stubGlobal('Worker', FailingWorker), readInWorkers(db, 1)), true]
  ])('after %s, still answers the true counts', async (_case, reader, known) => {
    const { kept, db: own, reference } = await seeded(reader);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    kept.keep();
    expect(await kept.settled()).toBe(known);
    expect(await getLibraryCounts(own)).toEqual({ artists: 1, albums: 2, tracks: 4 });
    if (known) await expectTrue(kept, reference);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  it.each<[string, number | undefined, number]>([
    ['shares the spans of a large library out among readers in workers', 1, 2],
    ['reads a small library in the page', undefined, 0]
  ])('%s and takes every page they read', async (_case, tracksForReaders, readers) => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 8 });
    vi.stubGlobal('Worker', PageReadingWorker);
    PageReadingWorker.started = 0;
    const { kept, reference } = await seeded((db) => readInWorkers(db, tracksForReaders));
    kept.keep();
    expect(await kept.settled()).toBe(true);
    expect(PageReadingWorker.started).toBe(readers);
    await expectTrue(kept, reference);
  });
});

describe('answers before the scan has ended', () => {
  let own: LibraryDb;
  let truth: LibraryDb;
  let release: () => void;
  let kept: LibraryCounts;

  beforeEach(async () => {
    const dbName = uniqueDbName('early');
    truth = createLibraryDb(dbName);
    await truth.open();
    await truth.tracks.bulkAdd([track('track-1a', 'lib-a'), track('track-9b', 'lib-a'), track('track-fc', 'lib-b'), track('demo', undefined)]);
    await truth.albums.bulkAdd([album('album-1', 'lib-a', 'album'), album('album-e', 'lib-b', 'ep')]);
    await truth.artists.bulkAdd([artist('artist-1', 'lib-a')]);
    own = createLibraryDb(dbName);
  });

  afterEach(async () => {
    release();
    await kept.settled();
    own.close();
    truth.close();
  });

  // A scan that reads the tables in `first` at once and holds the rest until released.
  async function keptWithScanHeld(first: CountedTable[]) {
    const released = new Promise<void>((resolve) => (release = resolve));
    kept = attachLibraryCounts(own, async (jobs, page, finished) => {
      await readAtOnce(own, jobs, first, page, finished);
      await released;
      await readHere(own)(jobs, page, finished);
    });
    await own.open();
    kept.keep();
    return kept;
  }

  const stored = async () => {
    const [artists, albums, tracks] = await Promise.all([truth.artists.count(), truth.albums.count(), truth.tracks.count()]);
    return { artists, albums, tracks };
  };

  it('gives the totals and the insights from the engine counts made as it began', async () => {
    await keptWithScanHeld(['albums', 'artists']);
    expect(await getLibraryCounts(own)).toEqual({ artists: 1, albums: 2, tracks: 4 });
    // A library's tracks counted by the engine when first asked for.
    for (const libraryId of [undefined, 'lib-a', 'lib-b']) expect(await readLibraryStats({ libraryId }, own), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, truth));
    expect(kept.ready).toBe(false);
  });

  it.each<[string, (kept: LibraryCounts) => Promise<unknown>]>([
    ['a track added', () => own.tracks.add(track('track-2d', 'lib-b'))],
    ['an album deleted', () => own.albums.delete('album-e')],
    ['an artist added by the album writer', () => writeAlbum({ album: album('album-1', 'lib-a', 'album'), artists: [artist('artist-2', 'lib-a')], tracks: [], synced: 2 }, own)],
    ['a cleared table', () => own.tracks.clear()]
  ])('gives the true totals after %s', async (_case, write) => {
    await keptWithScanHeld([]);
    expect(await kept.totalsSoon()).toEqual({ artists: 1, albums: 2, tracks: 4 });
    await write(kept);
    expect(await getLibraryCounts(own)).toEqual(await stored());
    expect(kept.ready).toBe(false);
  });

  it('gives none from the engine counts while another connection writes', async () => {
    await keptWithScanHeld([]);
    expect(await kept.totalsSoon()).toEqual({ artists: 1, albums: 2, tracks: 4 });
    await kept.whileWrittenElsewhere(async () => {
      await truth.tracks.bulkAdd([track('track-3r', 'lib-b'), track('track-4r', 'lib-b')]);
      expect(await kept.totalsSoon()).toBeUndefined();
      expect(await getLibraryCounts(own)).toEqual(await stored());
    });
  });

  it.each<[string, () => Promise<unknown>]>([
    ['a track added to it', () => own.tracks.add(track('track-2d', 'lib-a'))],
    ['a track moved out of it', () => own.tracks.put(track('track-1a', 'lib-b'))]
  ])('gives a library\'s insights from the scan after %s', async (_case, write) => {
    await keptWithScanHeld(['albums', 'artists']);
    expect(await readLibraryStats({ libraryId: 'lib-a' }, own)).toMatchObject({ tracks: 2 });
    await write();
    expect(await kept.statsSoon('lib-a')).toBeUndefined();
    const stats = readLibraryStats({ libraryId: 'lib-a' }, own);
    release();
    expect(await stats).toEqual(await readLibraryStats({ libraryId: 'lib-a' }, truth));
    expect(kept.ready).toBe(true);
  });
});

describe('the counts stored for the next start', () => {
  let dbName: string;
  let store: MemoryStorage;
  let truth: LibraryDb;
  const opened: { db: LibraryDb; kept: LibraryCounts }[] = [];
  const releases: (() => void)[] = [];
  const key = () => `library-counts:${dbName}`;
  const stored = async () => {
    const [artists, albums, tracks] = await Promise.all([truth.artists.count(), truth.albums.count(), truth.tracks.count()]);
    return { artists, albums, tracks };
  };

  // A page over the database whose scan is held until released; its engine counts are real.
  async function page({ keep = true } = {}) {
    const db = createLibraryDb(dbName);
    const released = new Promise<void>((resolve) => releases.push(resolve));
    const kept = attachLibraryCounts(
      db,
      async (jobs, found, finished) => {
        await released;
        await readHere(db)(jobs, found, finished);
      },
      store
    );
    opened.push({ db, kept });
    await db.open();
    if (keep) kept.keep();
    return { db, kept };
  }

  // The session before: its counts known and stored.
  async function lastSession() {
    const last = await page();
    releases.at(-1)!();
    expect(await last.kept.settled()).toBe(true);
    await vi.waitFor(() => expect(store.getItem(key())).not.toBeNull());
    return last;
  }

  beforeEach(async () => {
    dbName = uniqueDbName('stored');
    store = new MemoryStorage();
    truth = createLibraryDb(dbName);
    await truth.open();
    await truth.tracks.bulkAdd([track('track-1a', 'lib-a'), track('track-9b', 'lib-a'), track('track-fc', 'lib-b'), track('demo', undefined)]);
    await truth.albums.bulkAdd([album('album-1', 'lib-a', 'album'), album('album-e', 'lib-b', 'ep')]);
    await truth.artists.bulkAdd([artist('artist-1', 'lib-a')]);
  });

  afterEach(async () => {
    for (const release of releases.splice(0)) release();
    await Promise.all(opened.map(({ kept }) => kept.settled()));
    for (const { db } of opened.splice(0)) db.close();
    truth.close();
    vi.restoreAllMocks();
  });

  it('answers the totals and every library\'s insights before the engine has counted', async () => {
    await lastSession();
    const next = await page();
    for (const table of ['tracks', 'albums', 'artists'] as const) vi.spyOn(next.db.table(table), 'count').mockReturnValue(new Promise(() => {}) as never);
    expect(await getLibraryCounts(next.db)).toEqual({ artists: 1, albums: 2, tracks: 4 });
    for (const libraryId of [undefined, 'lib-a', 'lib-b', 'lib-new']) {
      expect(await next.kept.statsSoon(libraryId), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, truth));
    }
    expect(next.kept.ready).toBe(false);
  });

  it('answers from them when asked while the database is still being opened', async () => {
    await lastSession();
    const db = createLibraryDb(dbName);
    const kept = attachLibraryCounts(db, () => new Promise(() => {}), store);
    opened.push({ db, kept });
    const asked = getLibraryCounts(db);
    for (const table of ['tracks', 'albums', 'artists'] as const) vi.spyOn(db.table(table), 'count').mockReturnValue(new Promise(() => {}) as never);
    expect(await asked).toEqual({ artists: 1, albums: 2, tracks: 4 });
    expect(db.isOpen()).toBe(true);
  });

  it.each<[string, (next: { db: LibraryDb; kept: LibraryCounts }) => Promise<unknown>]>([
    ['a track added', ({ db }) => db.tracks.add(track('track-2d', 'lib-b'))],
    ['an album deleted', ({ db }) => db.albums.delete('album-e')],
    ['an artist added by the album writer', ({ db }) => writeAlbum({ album: album('album-1', 'lib-a', 'album'), artists: [artist('artist-2', 'lib-a')], tracks: [], synced: 2 }, db)],
    ['the tables cleared together, as the reset does', ({ db }) => db.transaction('rw', [db.tracks, db.albums, db.artists], () => Promise.all([db.tracks.clear(), db.albums.clear(), db.artists.clear()]))],
    ['a restore through its own connection', ({ kept }) => kept.whileWrittenElsewhere(() => truth.tracks.bulkAdd([track('track-3r', 'lib-b'), track('track-4r', 'lib-b')]))],
    ['the counts forgotten after a write behind their back', async ({ kept }) => (await truth.tracks.delete('track-fc'), kept.forget())]
  ])('answers the true counts once %s', async (_case, write) => {
    await lastSession();
    const next = await page();
    expect(await next.kept.totalsSoon()).toEqual({ artists: 1, albums: 2, tracks: 4 });
    await write(next);
    expect(store.getItem(key())).toBeNull();
    expect(await getLibraryCounts(next.db)).toEqual(await stored());
    // Nor does a start after it find them.
    const after = await page();
    expect(await getLibraryCounts(after.db)).toEqual(await stored());
  });

  it('holds none from a write\'s first request on, so a session ending before its commit leaves none', async () => {
    const last = await lastSession();
    await last.db.transaction('rw', last.db.tracks, async () => {
      await last.db.tracks.add(track('track-2d', 'lib-b'));
      expect(store.getItem(key())).toBeNull();
    });
    // A start before the session could store its counts again.
    const next = await page();
    expect(await getLibraryCounts(next.db)).toEqual({ artists: 1, albums: 2, tracks: 5 });
  });

  it('stores none once a reset has begun, not even counts known after it', async () => {
    const last = await lastSession();
    last.kept.stopStoring();
    expect(store.getItem(key())).toBeNull();
    await last.db.tracks.clear();
    last.kept.forget();
    expect(await last.kept.settled()).toBe(true);
    expect(store.getItem(key())).toBeNull();
  });

  it('answers the true counts after another page has written', async () => {
    await lastSession();
    const next = await page({ keep: false });
    const other = await page({ keep: false });
    await other.db.tracks.add(track('track-2d', 'lib-b'));
    next.kept.keep();
    expect(await getLibraryCounts(next.db)).toEqual({ artists: 1, albums: 2, tracks: 5 });
  });

  it('stores them again once the writes have ended', async () => {
    const last = await lastSession();
    await last.db.tracks.add(track('track-2d', 'lib-b'));
    await vi.waitFor(() => expect(store.getItem(key())).not.toBeNull());
    const next = await page();
    for (const table of ['tracks', 'albums', 'artists'] as const) vi.spyOn(next.db.table(table), 'count').mockReturnValue(new Promise(() => {}) as never);
    expect(await getLibraryCounts(next.db)).toEqual({ artists: 1, albums: 2, tracks: 5 });
  });

  // Each but the first also says one track more than is stored, so using it would show.
  const oneMore = (text: string) => text.replace('["lib-b",1]', '["lib-b",2]');
  it.each<[string, (text: string) => string, boolean]>([
    ['not JSON', () => '{"verno":', false],
    ['of another schema version', (text) => oneMore(text).replace(/"verno":\d+/, '"verno":1'), false],
    ['with a table missing', (text) => oneMore(text).replace(/"artists":\[[^\]]*\]\]?/, '"x":[]'), false],
    ['off by one track, which the engine count shows', oneMore, true]
  ])('leaves stored counts %s unused', async (_case, damage, byEngine) => {
    await lastSession();
    store.setItem(key(), damage(store.getItem(key())!));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const next = await page();
    const expected = { artists: 1, albums: 2, tracks: 4 };
    if (byEngine) await vi.waitFor(async () => expect(await getLibraryCounts(next.db)).toEqual(expected));
    else expect(await getLibraryCounts(next.db)).toEqual(expected);
    expect(warn.mock.calls.length > 0).toBe(byEngine);
  });
});

describe('the track rows told by another read of the table', () => {
  let own: LibraryDb;
  let reference: LibraryDb;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(async () => {
    const dbName = uniqueDbName('fed');
    const seed = createLibraryDb(dbName);
    await seed.open();
    await seed.tracks.bulkAdd([track('track-1a', 'lib-a'), track('track-9b', 'lib-a'), track('track-fc', 'lib-b'), track('demo', undefined)]);
    await seed.albums.bulkAdd([album('album-1', 'lib-a', 'album'), album('album-e', 'lib-b', 'ep')]);
    await seed.artists.bulkAdd([artist('artist-1', 'lib-a')]);
    seed.close();
    own = createLibraryDb(dbName);
    reference = createLibraryDb(dbName);
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    own.close();
    reference.close();
    warn.mockRestore();
    vi.unstubAllGlobals();
  });

  // The track table's pages as a feed's reader would read them, each page one row.
  async function readTracks(db: LibraryDb): Promise<GroupPage[]> {
    const pages: GroupPage[] = [];
    for await (const page of groupPages(db, { table: 'tracks', span: {} }, 1)) pages.push(page);
    return pages;
  }

  async function expectTrue(kept: LibraryCounts) {
    await reference.open();
    for (const libraryId of [undefined, 'lib-a', 'lib-b']) expect(kept.stats(libraryId), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, reference));
    expect(kept.totals()).toEqual(await getLibraryCounts(reference));
  }

  it('leaves the track spans not yet taken to the feed, and holds what commits wrote meanwhile', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 8 });
    vi.stubGlobal('Worker', PageReadingWorker);
    PageReadingWorker.jobs = [];
    const kept = attachLibraryCounts(own, readInWorkers(own, 1));
    await own.open();
    kept.keep();
    const feed = kept.feedTracks()!;
    expect(kept.feedTracks()).toBeUndefined();
    const pages = await readTracks(own);
    await own.tracks.delete('track-1a');
    await own.tracks.put(track('track-fc', 'lib-a'));
    for (const page of pages) feed.rows(page);
    // The scan's own read ends with the other tables, read in the page; the tracks wait for the feed.
    await kept.statsSoon();
    expect(kept.ready).toBe(false);
    feed.done();
    expect(await kept.settled()).toBe(true);
    expect(PageReadingWorker.jobs.map((job) => job.table)).not.toContain('tracks');
    expect(kept.stats()).toMatchObject({ tracks: 3 });
    expect(kept.feedTracks()).toBeUndefined();
    await expectTrue(kept);
  });

  it('leaves out pages of its own read handed on after the feed has ended', async () => {
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    let read!: () => void;
    const allRead = new Promise<void>((resolve) => (read = resolve));
    const kept = attachLibraryCounts(own, async (jobs, page) => {
      const found: [ScanJob, GroupPage][] = [];
      await readHere(own)(jobs, (job, p) => found.push([job, p]));
      read();
      await released;
      for (const [job, p] of found) page(job, p);
    });
    await own.open();
    kept.keep();
    await allRead;
    const feed = kept.feedTracks()!;
    await own.tracks.delete('track-1a');
    for (const page of await readTracks(own)) feed.rows(page);
    feed.done();
    release();
    expect(await kept.settled()).toBe(true);
    expect(kept.totals().tracks).toBe(3);
    await expectTrue(kept);
  });

  it.each<[string, (feed: TrackFeed) => void, boolean]>([
    ['fails', (feed) => feed.failed(), true],
    ['is not used after all', (feed) => feed.unused(), false]
  ])('reads the track table itself when the feed %s', async (_case, end, warned) => {
    const kept = attachLibraryCounts(own);
    await own.open();
    kept.keep();
    const feed = kept.feedTracks()!;
    feed.rows((await readTracks(own))[0]);
    end(feed);
    expect(await kept.settled()).toBe(true);
    expect(warn.mock.calls.length > 0).toBe(warned);
    await expectTrue(kept);
  });

  it('is not asked for while nobody keeps the counts', async () => {
    const kept = attachLibraryCounts(own);
    await own.open();
    expect(kept.feedTracks()).toBeUndefined();
  });
});

// Workers in the page's place: they read their jobs over a connection of their own and answer
// as the real reader does, or fail as soon as they are asked.
class PageReadingWorker {
  static started = 0;
  static jobs: ScanJob[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  constructor() {
    PageReadingWorker.started++;
  }
  postMessage({ name, job }: { name: string; job: ScanJob }) {
    PageReadingWorker.jobs.push(job);
    const db = createLibraryDb(name);
    void (async () => {
      for await (const page of groupPages(db, job, 1)) this.onmessage?.({ data: page });
      db.close();
      this.onmessage?.({ data: { done: true } });
    })();
  }
  terminate() {}
}

class FailingWorker extends PageReadingWorker {
  postMessage() {
    setTimeout(() => this.onerror?.({ message: 'no workers here', preventDefault() {} }), 0);
  }
}
