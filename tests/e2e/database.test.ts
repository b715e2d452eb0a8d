import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readRawDatabase, withDatabase, writeVersion44Database } from './databasePage';
import { makeHome, runInPage, startApp, waitForPage, type App } from './harness';

interface RawDatabase {
  version: number;
  names: string[];
  tables: Record<string, Record<string, unknown>[]>;
}

describe('the library database in the real web view', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it('opens a new database at native version 530 with its thirteen tables', async () => {
    const raw = await runInPage<RawDatabase>(app.browser, readRawDatabase);
    expect(raw.version).toBe(530);
    expect(raw.names).toHaveLength(13);
  });

  it('brings a version-44 database written by an older edition forward to 53', async () => {
    await withDatabase(app.browser, `async () => true`);
    await runInPage(
      app.browser,
      `async () => (${writeVersion44Database})(${JSON.stringify({
        albums: [{ albumId: 'album-1', title: 'Old', offline: 2 }],
        tracks: [
          { trackId: 'track-1', albumId: 'album-1', artistId: 'artist-1', offline: 1, dlnaRef: 'ref-1', sourceType: 'filesystem' },
          { trackId: 'track-2', albumId: 'album-1', artistId: 'artist-1', offline: 0 }
        ],
        artists: [{ artistId: 'artist-1', name: 'Band' }],
        likes: [{ id: 1, itemId: 'album-1', type: 'album', date: '2020-01-01T00:00:00.000Z' }]
      })})`
    );
    await app.browser.refresh();
    await waitForPage(app.browser);
    await withDatabase(app.browser, `async (m) => { await m.db.libraryDb.open(); return true; }`);

    const raw = await runInPage<RawDatabase>(app.browser, readRawDatabase);
    expect(raw.version).toBe(530);
    expect(raw.names.sort()).toEqual(
      ['albums', 'artists', 'downloads', 'folders', 'likes', 'logs', 'lyrics', 'playbackHistory', 'playlistTracks', 'playlists', 'recommendations', 'selections', 'tracks'].sort()
    );
    const [album] = raw.tables.albums;
    expect(album).toMatchObject({ albumId: 'album-1', musicbrainz: { status: 'none', source: null, matchedAt: null } });
    expect(album).not.toHaveProperty('offline');
    expect(raw.tables.downloads).toEqual([
      { itemId: 'album-1', type: 'album', offlineAt: album.updateDate },
      { itemId: 'track-1', type: 'track', offlineAt: expect.any(String) }
    ]);
    expect(raw.tables.tracks[0]).toEqual({ trackId: 'track-1', albumId: 'album-1', artistId: 'artist-1', sourceRef: 'ref-1', sourceType: 'dlna' });
    expect(raw.tables.likes).toEqual([{ id: 1, itemId: 'album-1', type: 'album', date: '2020-01-01T00:00:00.000Z' }]);
  });

  it('exports and imports in module workers that write through their own connections', async () => {
    const outcome = await withDatabase<{
      workers: string[];
      exported: { version: number; total_tracks: number; total_albums: number; tracks: number };
      counts: { artists: number; albums: number; tracks: number };
      seen: number[];
    }>(
      app.browser,
      `async (m) => {
        const { libraryDb } = m.db;
        await Promise.all(libraryDb.tables.map((t) => t.clear()));
        for (let a = 0; a < 3; a++) {
          const tracks = Array.from({ length: 4 }, (_, n) => ({
            trackId: 'track-' + a + '-' + n, albumId: 'album-' + a, artistId: 'artist-' + a, libraryId: 'lib', sourceRef: '/m/' + a + '/' + n, title: 'Song ' + n
          }));
          await m.bulk.writeAlbum({ album: { albumId: 'album-' + a, sourceId: '/m/' + a, libraryId: 'lib' }, artists: [{ artistId: 'artist-' + a, name: 'A' + a }], tracks, synced: 2 });
        }
        const workers = [];
        const Native = window.Worker;
        window.Worker = class extends Native {
          constructor(url, options) { super(url, options); workers.push(String(url)); }
        };
        try {
          const exported = await m.exchange.exportDatabase();
          await Promise.all(libraryDb.tables.map((t) => t.clear()));
          // The page's live query hears of the import worker's write.
          const seen = [];
          const subscription = m.queries.liveQuery(() => libraryDb.tracks.count()).subscribe((n) => seen.push(n));
          for (let i = 0; i < 200 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
          await m.exchange.importDatabase(JSON.parse(JSON.stringify(exported)));
          for (let i = 0; i < 100 && seen[seen.length - 1] !== 12; i++) await new Promise((r) => setTimeout(r, 50));
          subscription.unsubscribe();
          return {
            workers,
            exported: { version: exported.version, total_tracks: exported.total_tracks, total_albums: exported.total_albums, tracks: exported.tracks.length },
            counts: await m.queries.getLibraryCounts(),
            seen
          };
        } finally {
          window.Worker = Native;
        }
      }`
    );
    expect(outcome.workers).toHaveLength(2);
    expect(outcome.workers[0]).toMatch(/export\.worker/);
    expect(outcome.workers[1]).toMatch(/import\.worker/);
    expect(outcome.exported).toEqual({ version: 53, total_tracks: 12, total_albums: 3, tracks: 12 });
    expect(outcome.counts).toEqual({ artists: 3, albums: 3, tracks: 12 });
    expect(outcome.seen[0]).toBe(0);
    expect(outcome.seen[outcome.seen.length - 1]).toBe(12);
    expect(app.output()).not.toContain('IMPORT FALLBACK|');
  });

  it('fails an import whose file lacks a key and leaves every table as it was', async () => {
    const outcome = await withDatabase<{ failure: string; tracks: number }>(
      app.browser,
      `async (m) => {
        const before = await m.db.libraryDb.tracks.count();
        let failure = '';
        try {
          await m.exchange.importDatabase({ version: 53, artists: [{ artistId: 'artist-new', name: 'New' }], tracks: [{ albumId: 'x' }] });
        } catch (e) { failure = e.message; }
        const artist = await m.db.libraryDb.artists.get('artist-new');
        return { failure, tracks: (await m.db.libraryDb.tracks.count()) - before, artist: artist ? 1 : 0 };
      }`
    );
    expect(outcome.failure).not.toBe('');
    expect(outcome).toMatchObject({ tracks: 0, artist: 0 });
  });
});

describe('the search index of a large library', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it('is read by workers into the same index the page builds reading the table itself', async () => {
    const outcome = await withDatabase<{ warned: string[]; workers: unknown; here: unknown; enabled: number }>(
      app.browser,
      `async (m) => {
        (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'big', type: 'dlna', enabled: true, UDN: 'big' });
        // Hashed ids as tags give them, in every span of the keys; every seventh of another library.
        const tracks = Array.from({ length: 12000 }, (_, i) => ({
          trackId: 'track-' + ((i * 2654435761) % 4294967296).toString(16).padStart(8, '0'), albumId: 'album-' + (i % 100), artistId: 'artist-1',
          libraryId: i % 7 ? 'big' : 'other', title: 'Song ' + i, album: 'Album ' + (i % 100), artist: 'Band', track: { no: i % 10, of: 10 }
        }));
        await m.db.libraryDb.tracks.bulkPut(tracks);
        const index = m.search.searchIndex;
        const state = () => ({ count: index.documentCount, hits: index.search('song 1234 album').slice(0, 50) });
        const warned = [];
        const warn = console.warn;
        console.warn = (...args) => { warned.push(String(args[0])); warn(...args); };
        try { await m.search.rebuildSearchIndex(); } finally { console.warn = warn; }
        const workers = state();
        index.removeAll();
        for await (const page of m.search.enabledTracks()) await index.addAll(page);
        return { warned, workers, here: state(), enabled: tracks.filter((t) => t.libraryId === 'big').length };
      }`
    );
    expect(outcome.warned).toEqual([]);
    expect(outcome.workers).toEqual(outcome.here);
    expect(outcome.workers).toMatchObject({ count: outcome.enabled, hits: expect.arrayContaining([expect.objectContaining({ title: 'Song 1234', libraryId: 'big' })]) });
  });
});

describe('--demo', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp({ args: ['--demo'] });
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it('fills the empty database and adds the demonstration media server', async () => {
    const outcome = await withDatabase<{ counts: { artists: number; albums: number; tracks: number }; library: Record<string, unknown> | null; withLibrary: number }>(
      app.browser,
      `async (m) => ({
        counts: await m.queries.getLibraryCounts(),
        library: JSON.parse(localStorage.getItem('library:uuid:demo-media-server')),
        withLibrary: await m.db.libraryDb.tracks.where('libraryId').notEqual('').count()
      })`
    );
    expect(outcome.counts.artists).toBe(20);
    expect(outcome.counts.albums).toBeGreaterThanOrEqual(20);
    expect(outcome.counts.albums).toBeLessThanOrEqual(100);
    expect(outcome.counts.tracks).toBeGreaterThanOrEqual(80);
    expect(outcome.counts.tracks).toBeLessThanOrEqual(1200);
    expect(outcome.withLibrary).toBe(0);
    expect(outcome.library).toMatchObject({ libraryId: 'uuid:demo-media-server', type: 'dlna', enabled: true, ip: '192.168.1.50' });
  });
});

// Hashed ids in every span of the keys; every seventh track and third album of another library.
const putLargeLibrary = `
  const hex = (i) => ((i * 2654435761) % 4294967296).toString(16).padStart(8, '0');
  await db.tracks.bulkPut(Array.from({ length: 12000 }, (_, i) => ({ trackId: 'track-' + hex(i), albumId: 'album-' + hex(i % 300), libraryId: i % 7 ? 'big' : 'other', title: 'Song ' + i })));
  await db.albums.bulkPut(Array.from({ length: 300 }, (_, i) => ({ albumId: 'album-' + hex(i), libraryId: i % 3 ? 'big' : 'other', mainReleaseType: ['album', 'ep', 'single', 'other'][i % 4] })));
  await db.artists.bulkPut([{ artistId: 'artist-1', name: 'Band', libraryId: 'big' }]);`;

describe('the kept counts of a large library', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it.each<[string, boolean]>([
    ['are scanned (the track table by readers in workers) to what the engine counts', false],
    ['are told the track rows by the index rebuild readers, which the counts readers leave the track table to', true]
  ])('%s', async (_case, rebuild) => {
    const outcome = await withDatabase<{ warned: string[]; jobs: string[]; known: boolean; kept: unknown; engine: unknown }>(
      app.browser,
      `async (m) => {
        const db = m.db.libraryDb;
        ${putLargeLibrary}
        (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'big', type: 'dlna', enabled: true, UDN: 'big' });
        // The tables of the jobs handed to the counts readers.
        const jobs = [];
        const warned = [];
        const Native = window.Worker;
        const warn = console.warn;
        window.Worker = class extends Native {
          constructor(url, options) {
            super(url, options);
            if (/countsReader/.test(String(url))) {
              const post = this.postMessage.bind(this);
              this.postMessage = (message) => { jobs.push(message.job.table); post(message); };
            }
          }
        };
        console.warn = (...args) => { warned.push(String(args[0])); warn(...args); };
        const kept = m.counts.libraryCountsOf(db);
        let known;
        try {
          kept.forget();
          if (${rebuild}) await m.search.rebuildSearchIndex();
          known = await kept.settled();
        } finally {
          window.Worker = Native;
          console.warn = warn;
        }
        // A connection of its own keeps no counts, so this counts in the engine.
        const plain = m.db.createLibraryDb();
        const { readLibraryStats } = (await window.__zelvicScreens()).libraryStats;
        const libraries = [undefined, 'big', 'other'];
        const engine = [];
        for (const libraryId of libraries) engine.push(await readLibraryStats({ libraryId }, plain));
        plain.close();
        return { warned, jobs, known, kept: libraries.map((id) => kept.stats(id)), engine };
      }`
    );
    expect(outcome.warned).toEqual([]);
    // The small tables are read in the page, before the track table's readers.
    expect(outcome.jobs).not.toContain('albums');
    expect(outcome.jobs.includes('tracks')).toBe(!rebuild);
    expect(outcome.known).toBe(true);
    expect(outcome.kept).toEqual(outcome.engine);
  });

  it('answer while scanned what the engine counts, also after writes made as the scan begins', async () => {
    const rounds = await withDatabase<{ step: string; seen: unknown; engine: unknown }[]>(
      app.browser,
      `async (m) => {
        const db = m.db.libraryDb;
        ${putLargeLibrary}
        const kept = m.counts.libraryCountsOf(db);
        const { readLibraryStats } = (await window.__zelvicScreens()).libraryStats;
        const plain = m.db.createLibraryDb();
        const answers = (counts, stats) => Promise.all([counts, ...['big', 'other'].map((libraryId) => stats({ libraryId }))]);
        const rounds = [];
        const round = async (step) => {
          const seen = await answers(m.queries.getLibraryCounts(), (o) => readLibraryStats(o));
          const engine = await answers(Promise.all([plain.artists.count(), plain.albums.count(), plain.tracks.count()]).then(([artists, albums, tracks]) => ({ artists, albums, tracks })), (o) => readLibraryStats(o, plain));
          rounds.push({ step, seen, engine });
        };
        kept.forget();
        await round('as the scan begins');
        kept.forget();
        // Asked for before the engine has answered the counts made as the scan began.
        await Promise.all([db.tracks.bulkPut([{ trackId: 'track-new1', albumId: 'album-x', libraryId: 'big' }, { trackId: 'track-new2', albumId: 'album-x', libraryId: 'other' }]), db.albums.delete('album-' + (0).toString(16).padStart(8, '0'))]);
        await round('after writes');
        await db.tracks.where('libraryId').equals('other').delete();
        await round('after a library is emptied');
        await kept.settled();
        await round('once scanned');
        plain.close();
        return rounds;
      }`
    );
    for (const { step, seen, engine } of rounds) expect(seen, step).toEqual(engine);
  });
});

/** Every process of the start on `home` (the program and its web view's), ended at once. */
function killEverything(home: string): void {
  const mark = `ZELVIC_E2E_INSTANCE=${home}\0`;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(mark)) process.kill(Number(entry), 'SIGKILL');
    } catch {
      /* gone already, or not ours to read */
    }
  }
}

describe('the counts stored for the next start', () => {
  let app: App | undefined;
  const home = makeHome();
  afterAll(async () => {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('are not used after a write the program was killed right after', async () => {
    app = await startApp({ home });
    await waitForPage(app.browser);
    // Counted and stored while nothing writes, then a write and at once the end of every process.
    const stored = await withDatabase<string>(
      app.browser,
      `async (m) => {
        const db = m.db.libraryDb;
        await db.tracks.bulkPut(Array.from({ length: 30 }, (_, i) => ({ trackId: 'track-' + i, albumId: 'album-1', libraryId: 'lib' })));
        await m.counts.libraryCountsOf(db).settled();
        const key = 'library-counts:' + db.name;
        for (let i = 0; i < 400 && !(localStorage.getItem(key) ?? '').includes('["lib",30]'); i++) await new Promise((r) => setTimeout(r, 10));
        return localStorage.getItem(key);
      }`
    );
    expect(stored).toContain('["lib",30]');
    await withDatabase(app.browser, `async (m) => { await m.db.libraryDb.tracks.add({ trackId: 'track-30', albumId: 'album-1', libraryId: 'lib' }); return true; }`);
    killEverything(home);
    await app.stop();
    app = await startApp({ home });
    const next = await withDatabase<{ counts: { tracks: number }; known: boolean }>(
      app.browser,
      `async (m) => {
        const counts = await m.queries.getLibraryCounts();
        return { counts, known: await m.counts.libraryCountsOf(m.db.libraryDb).settled() };
      }`
    );
    expect(next).toEqual({ counts: expect.objectContaining({ tracks: 31 }), known: true });
    // Stored counts from before the write would have been found out by the engine's count, too late
    // for an answer given before it.
    expect(app.output()).toContain('Hooks Started:');
    expect(app.output()).not.toContain('LIBRARY COUNTS | The stored counts differed');
  });
});
