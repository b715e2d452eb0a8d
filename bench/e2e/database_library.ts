// In the real web view, on a generated library of 100,000 tracks in 10,000 albums: the import's
// bulk writer against a bare IndexedDB put of the same records, the search index build, query
// latencies, and the exchange file's export and import. Then the same tracks again with titles of
// a realistic vocabulary: the index build, how long it held the page's thread, and each query
// beside MiniSearch with the same options in the same engine. Writes the figures as JSON to
// ZELVIC_BENCH_OUT.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withDatabase } from '../../tests/e2e/databasePage';
import { repoRoot, runInPage, startApp, waitForPage } from '../../tests/e2e/harness';
import { makeCorpus } from '../../ui/database/testing/corpus';
import { TRACKS_PER_ALBUM, installGenerator, job } from './library';
import { mapsFigures, webProcess, type MapsFigures } from './webProcess';

const ALBUMS = Number(process.env.ZELVIC_BENCH_ALBUMS ?? 10_000);
const BATCH = 500; // albums per page call, so no single call runs long
const runs = Number(process.env.RUNS ?? 3);
const QUERY_REPEATS = Number(process.env.ZELVIC_BENCH_REPEATS ?? 30);
// "search": only the index builds and the searches (the generated library written once, plainly);
// "build": only the index builds, and MiniSearch's of the realistic library;
// "counts": only the library counts, in a page started again over the stored library;
// "memory": only the web process's mappings, resident memory and smaps reads, without the index
// and with each library's index built (each measured once the engine has had time to give back
// what the build freed).
const only = process.env.ZELVIC_BENCH_ONLY;
const memoryOnly = only === 'memory';
const SETTLE_MS = Number(process.env.ZELVIC_BENCH_SETTLE_MS ?? 35_000);
const buildOnly = only === 'build';
const searchOnly = only === 'search' || buildOnly;
const countsOnly = only === 'counts';

const clearOurs = `async (m) => { await Promise.all(m.db.libraryDb.tables.map((t) => t.clear())); return true; }`;

// One transaction per album, as the import writes them, through the program's bulk writer.
const writeOurs = (from: number, to: number) => `async (m) => {
  const t0 = performance.now();
  for (let a = ${from}; a < ${to}; a++) {
    const { album, artists, tracks } = window.__benchAlbum(a);
    await m.bulk.writeAlbum({ album, artists, tracks, synced: 2 });
  }
  return performance.now() - t0;
}`;

// The same records, one transaction per album, with nothing but the IndexedDB API.
const resetBare = `async () => {
  window.__bareDb?.close();
  await new Promise((resolve, reject) => { const r = indexedDB.deleteDatabase('zelvic-bench-bare'); r.onsuccess = resolve; r.onerror = () => reject(r.error); });
  window.__bareDb = await new Promise((resolve, reject) => {
    const r = indexedDB.open('zelvic-bench-bare', 1);
    r.onupgradeneeded = () => {
      const d = r.result;
      // The program's indexes on the same three tables, so both sides maintain the same.
      const store = (name, key, indexes) => { const s = d.createObjectStore(name, { keyPath: key }); for (const i of indexes) s.createIndex(i, i); };
      store('albums', 'albumId', ['artistId', 'tracks', 'year', 'mainReleaseType', 'libraryId', 'offline', 'updateDate', 'offlineAt']);
      store('artists', 'artistId', ['name', 'libraryId']);
      store('tracks', 'trackId', ['albumId', 'artistId', 'libraryId', 'offline']);
    };
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  return true;
}`;

// The generated tracks straight into the table, for the search figures alone.
const putTracks = (from: number, to: number) => `async (m) => {
  const tracks = [];
  for (let a = ${from}; a < ${to}; a++) tracks.push(...window.__benchAlbum(a).tracks);
  await m.db.libraryDb.tracks.bulkPut(tracks);
  return 0;
}`;

// Albums, their artists and tracks straight into the tables, for the counts alone.
const putLibrary = (from: number, to: number) => `async (m) => {
  const albums = [], artists = [], tracks = [];
  for (let a = ${from}; a < ${to}; a++) {
    const album = window.__benchAlbum(a);
    albums.push(album.album);
    artists.push(...album.artists);
    tracks.push(...album.tracks);
  }
  const db = m.db.libraryDb;
  await db.transaction('rw', db.albums, db.artists, db.tracks, () => Promise.all([db.albums.bulkPut(albums), db.artists.bulkPut(artists), db.tracks.bulkPut(tracks)]));
  return 0;
}`;

// With `reads`, the gets of the writer's collision checks come first in each transaction.
const bareWriter = (reads: boolean) => (from: number, to: number) => `async () => {
  const db = window.__bareDb;
  const t0 = performance.now();
  for (let a = ${from}; a < ${to}; a++) {
    const { album, artists, tracks } = window.__benchAlbum(a);
    await new Promise((resolve, reject) => {
      const tx = db.transaction(['albums', 'artists', 'tracks'], 'readwrite');
      if (${reads}) {
        tx.objectStore('albums').get(album.albumId);
        for (const track of tracks) tx.objectStore('tracks').get(track.trackId);
      }
      tx.objectStore('albums').put(album);
      for (const artist of artists) tx.objectStore('artists').put(artist);
      for (const track of tracks) tx.objectStore('tracks').put(track);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  return performance.now() - t0;
}`;

const writeBare = bareWriter(false);

// The same puts on the program's database through the database library, without or with the reads.
const libraryWriter = (reads: boolean) => (from: number, to: number) => `async (m) => {
  const db = m.db.libraryDb;
  const t0 = performance.now();
  for (let a = ${from}; a < ${to}; a++) {
    const { album, artists, tracks } = window.__benchAlbum(a);
    await db.transaction('rw', [db.albums, db.artists, db.tracks, db.logs], () =>
      Promise.all([
        ${reads} ? db.albums.get(album.albumId) : undefined,
        ${reads} ? db.tracks.bulkGet(tracks.map((t) => t.trackId)) : undefined,
        db.albums.put(album),
        db.artists.bulkPut(artists),
        db.tracks.bulkPut(tracks)
      ]));
  }
  return performance.now() - t0;
}`;

// The writer's parts, one transaction per album: together they show what the writer pays beyond the put.
const writeParts = { puts: libraryWriter(false), putsAndReads: libraryWriter(true), bareAndReads: bareWriter(true) };

// An index build, timed, with how long it held the page's thread at most: a timer that fires as
// often as it may shows that.
const timedBuild = (setup: string, build: string) => `async (m) => {
  ${setup}
  let held = 0, running = true, last = performance.now();
  const tick = () => { const t = performance.now(); held = Math.max(held, t - last); last = t; if (running) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const t0 = performance.now();
  ${build}
  const ms = performance.now() - t0;
  running = false;
  return { ms, heldMs: held, documents: m.search.searchIndex.documentCount };
}`;

// A media-server library: its rows travel in the exchange file (a folder library's stay behind).
const buildIndex = timedBuild(
  `(await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'bench', type: 'dlna', enabled: true, UDN: 'bench' });`,
  `await m.search.rebuildSearchIndex();`
);

// The same tracks indexed from memory: the rebuild without its reads.
const indexFromMemory = timedBuild(
  `const tracks = await m.db.libraryDb.tracks.toArray(); m.search.searchIndex.removeAll();`,
  `await m.search.searchIndex.addAll(tracks); await m.search.searchIndex.mergePendingTerms?.();`
);

const REALISTIC_TRACKS = ALBUMS * TRACKS_PER_ALBUM;

// The realistic library, generated in the page from the corpus module's own source.
const installCorpus = `async () => {
  const makeCorpus = ${makeCorpus.toString()};
  window.__benchCorpus = makeCorpus({ tracks: ${REALISTIC_TRACKS} });
  return { distinctWords: window.__benchCorpus.distinctWords, queries: window.__benchCorpus.queries };
}`;

const writeCorpus = `async (m) => {
  await Promise.all(m.db.libraryDb.tables.map((t) => t.clear()));
  const tracks = window.__benchCorpus.tracks;
  for (let i = 0; i < tracks.length; i += 1000) await m.db.libraryDb.tracks.bulkPut(tracks.slice(i, i + 1000));
  window.__benchCorpus.tracks = undefined;
  return true;
}`;

// MiniSearch itself, with the options the program searches with, on the same tracks.
const minisearchSource = readFileSync(join(repoRoot, 'ui/node_modules/minisearch/dist/umd/index.js'), 'utf8');
const buildReference = `async (m) => {
  if (!window.__BenchMiniSearch) {
    const module = { exports: {} };
    new Function('module', 'exports', ${JSON.stringify(minisearchSource)})(module, module.exports);
    window.__BenchMiniSearch = module.exports.default ?? module.exports;
  }
  const tracks = await m.db.libraryDb.tracks.toArray();
  const t0 = performance.now();
  window.__benchReference = new window.__BenchMiniSearch({
    idField: 'trackId',
    fields: ['title', 'album', 'artist'],
    storeFields: ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline'],
    searchOptions: { prefix: true, fuzzy: 0.2, maxFuzzy: 6, combineWith: 'OR' }
  });
  window.__benchReference.addAll(tracks);
  return { ms: performance.now() - t0, documents: window.__benchReference.documentCount };
}`;

const timeSearches = (engine: 'ours' | 'reference', query: string) => `async (m) => {
  const index = ${engine === 'ours' ? 'm.search.searchIndex' : 'window.__benchReference'};
  const times = [];
  let hits = 0;
  for (let i = 0; i < ${QUERY_REPEATS}; i++) {
    const t0 = performance.now();
    hits = index.search(${JSON.stringify(query)}).length;
    times.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  return { times, hits };
}`;

const QUERIES: [string, string][] = [
  ['search "cosmic"', `() => m.search.searchIndex.search('cosmic')`],
  ['search prefix "ech"', `() => m.search.searchIndex.search('ech')`],
  ['search misspelt "horizosn"', `() => m.search.searchIndex.search('horizosn')`],
  ['search two words "silent dreams"', `() => m.search.searchIndex.search('silent dreams')`],
  ['search artist "project velvet"', `() => m.search.searchIndex.search('project velvet')`],
  ['album by id', `() => m.queries.getAlbum('album-' + (i * 37 % ${ALBUMS}))`],
  ['album tracks in order', `() => m.queries.getAlbumTracks({ albumId: 'album-' + (i * 53 % ${ALBUMS}) })`],
  ['album of a track', `() => m.queries.getAlbumOfTrack('track-' + (i * 71 % ${ALBUMS}) + '-3')`],
  ['albums of an artist', `() => m.db.libraryDb.albums.where('artistId').equals('artist-' + (i % 1000)).toArray()`],
  ['library counts', `() => m.queries.getLibraryCounts()`],
  ['live insights of a library', `() => insights({ libraryId: 'bench' })`]
];

// The insights card's read; a build that does not expose it made the six counts it makes here.
const insightsReader = `async (m) => {
  const screens = await window.__zelvicScreens?.();
  const db = m.db.libraryDb;
  window.__benchInsights = screens?.libraryStats?.readLibraryStats ?? (({ libraryId }) => Promise.all([
    db.artists.where('libraryId').equals(libraryId).count(),
    db.albums.where('libraryId').equals(libraryId).count(),
    db.tracks.where('libraryId').equals(libraryId).count(),
    ...['album', 'ep', 'single'].map((type) => db.albums.where('mainReleaseType').equals(type).filter((a) => a.libraryId === libraryId).count())
  ]));
  return true;
}`;

// Null where the program keeps no counts.
const followCounts = `async (m) => {
  const kept = m.counts?.libraryCountsOf(m.db.libraryDb);
  if (!kept) return null;
  const t0 = performance.now();
  window.__benchStopCounts = kept.follow(() => {});
  while (!kept.ready) await new Promise((r) => setTimeout(r, 10));
  return performance.now() - t0;
}`;

const timeQuery = (body: string) => `async (m) => {
  const insights = window.__benchInsights;
  const times = [];
  for (let i = 0; i < ${QUERY_REPEATS}; i++) {
    const run = ${body};
    const t0 = performance.now();
    await run();
    times.push(performance.now() - t0);
  }
  return times;
}`;

// Right after the page has started over the stored library: the counts and the insights as a
// screen first asks for them, then again.
const countsAfterStart = `async (m) => {
  const insights = window.__benchInsights;
  const time = async (run) => { const t0 = performance.now(); await run(); return performance.now() - t0; };
  const askedAt = performance.now();
  const first = { askedAt, counts: await time(() => m.queries.getLibraryCounts()), insights: await time(() => insights({ libraryId: 'bench' })) };
  const counts = [], insightTimes = [];
  for (let i = 0; i < ${QUERY_REPEATS}; i++) {
    counts.push(await time(() => m.queries.getLibraryCounts()));
    insightTimes.push(await time(() => insights({ libraryId: 'bench' })));
  }
  return { first, counts, insights: insightTimes, answer: await m.queries.getLibraryCounts() };
}`;

// From the page's start on: when the kept counts became known and when the search index held
// every track (the start-up's rebuild reads the same table). Null where a build never keeps them.
const watchStart = `async (m) => {
  const kept = m.counts?.libraryCountsOf(m.db.libraryDb);
  const keeps = typeof kept?.keep === 'function';
  const at = { counts: null, index: null };
  if (${process.env.ZELVIC_BENCH_EARLY === '1'}) {
    const askedAt = performance.now();
    at.early = { askedAt, ms: await m.queries.getLibraryCounts().then(() => performance.now() - askedAt) };
  }
  for (let i = 0; i < 12000 && (at.index === null || (keeps && at.counts === null)); i++) {
    if (at.counts === null && kept?.ready) at.counts = performance.now();
    if (at.index === null && m.search.searchIndex.documentCount >= ${ALBUMS * TRACKS_PER_ALBUM}) at.index = performance.now();
    await new Promise((r) => setTimeout(r, 5));
  }
  at.rebuild = performance.getEntriesByName('search-index:start')[0]?.startTime ?? null;
  return at;
}`;

// A scan of the kept counts from nothing, and the longest it held the page's thread.
const countsScan = `async (m) => {
  const kept = m.counts?.libraryCountsOf(m.db.libraryDb);
  if (!kept) return null;
  let held = 0, running = true, last = performance.now();
  const tick = () => { const t = performance.now(); held = Math.max(held, t - last); last = t; if (running) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const t0 = performance.now();
  const stop = kept.follow(() => {});
  kept.forget();
  while (!kept.ready) await new Promise((r) => setTimeout(r, 1));
  const ms = performance.now() - t0;
  running = false;
  stop();
  return { ms, heldMs: held };
}`;

// The engine's own ways to count, for reference: a table's count, an index range's count, and
// the keys alone of a table and of an index range.
const engineCounts = `async (m) => {
  const idb = m.db.libraryDb.backendDB();
  const ask = (make) => new Promise((resolve, reject) => {
    const r = make(idb.transaction(['tracks', 'albums', 'artists'], 'readonly'));
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const walk = (make) => new Promise((resolve, reject) => {
    let n = 0;
    const r = make(idb.transaction(['tracks', 'albums', 'artists'], 'readonly'));
    r.onsuccess = () => { const c = r.result; if (!c) resolve(n); else { n++; c.continue(); } };
    r.onerror = () => reject(r.error);
  });
  const probes = {
    'count of the tracks table': () => ask((tx) => tx.objectStore('tracks').count()),
    'count of a library through the tracks libraryId index': () => ask((tx) => tx.objectStore('tracks').index('libraryId').count(IDBKeyRange.only('bench'))),
    'keys of the tracks table': () => ask((tx) => tx.objectStore('tracks').getAllKeys()),
    'keys of a library through the tracks libraryId index': () => ask((tx) => tx.objectStore('tracks').index('libraryId').getAllKeys(IDBKeyRange.only('bench'))),
    'distinct libraries of the tracks libraryId index': () => walk((tx) => tx.objectStore('tracks').index('libraryId').openKeyCursor(null, 'nextunique')),
    'count of the albums table': () => ask((tx) => tx.objectStore('albums').count()),
    'keys of one release type through the albums index': () => ask((tx) => tx.objectStore('albums').index('mainReleaseType').getAllKeys(IDBKeyRange.only('album')))
  };
  const out = {};
  for (const [name, probe] of Object.entries(probes)) {
    out[name] = [];
    for (let i = 0; i < 5; i++) { const t0 = performance.now(); await probe(); out[name].push(performance.now() - t0); }
  }
  return out;
}`;

const exchange = `async (m) => {
  const t0 = performance.now();
  const exported = await m.exchange.exportDatabase();
  const exportMs = performance.now() - t0;
  const text = JSON.stringify(exported);
  const bytes = new TextEncoder().encode(text).byteLength;
  await Promise.all(m.db.libraryDb.tables.map((t) => t.clear()));
  const parsed = JSON.parse(text);
  const t1 = performance.now();
  await m.exchange.importDatabase(parsed);
  const importMs = performance.now() - t1;
  const counts = await m.queries.getLibraryCounts();
  return { exportMs, importMs, bytes, tracks: exported.total_tracks, restored: counts.tracks };
}`;

async function batched(browser: WebdriverIO.Browser, write: (from: number, to: number) => string, bare: boolean): Promise<number> {
  let total = 0;
  for (let from = 0; from < ALBUMS; from += BATCH) {
    const body = write(from, Math.min(ALBUMS, from + BATCH));
    total += bare ? await runInPage<number>(browser, body) : await withDatabase<number>(browser, body);
  }
  return total;
}

test('database figures in the page', async () => {
  const app = await startApp();
  try {
    await waitForPage(app.browser);
    await runInPage(app.browser, installGenerator);
    const ours: number[] = [];
    const bare: number[] = [];
    if (countsOnly) {
      await withDatabase(app.browser, clearOurs);
      await batched(app.browser, putLibrary, false);
      // An enabled library, so the start-up also rebuilds the search index as a user's does.
      await withDatabase(app.browser, `async () => { (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'bench', type: 'dlna', enabled: true, UDN: 'bench' }); return true; }`);
      const started = [];
      const scans = [];
      for (let run = 0; run < runs; run++) {
        await app.browser.refresh();
        await withDatabase(app.browser, `async (m) => { window.__benchStart = (${watchStart})(m); return true; }`);
        await waitForPage(app.browser);
        await withDatabase(app.browser, insightsReader);
        const answers = await withDatabase<object>(app.browser, countsAfterStart);
        started.push({ ...answers, at: await job(app.browser, `() => window.__benchStart`) });
        scans.push(await job(app.browser, countsScan));
      }
      const engine = process.env.ZELVIC_BENCH_PROBES === '0' ? {} : await withDatabase(app.browser, engineCounts);
      writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ counts: { tracks: ALBUMS * TRACKS_PER_ALBUM, started, scans, engine } }));
      return;
    }
    if (memoryOnly) {
      await withDatabase(app.browser, clearOurs);
      await batched(app.browser, putTracks, false);
      const pid = webProcess();
      if (pid === undefined) throw new Error('No web process found');
      // The engine gives freed memory back on its own schedule, so each state is read after a wait.
      const settled = async () => {
        await new Promise((r) => setTimeout(r, SETTLE_MS));
        return mapsFigures(pid);
      };
      const memory: Record<string, MapsFigures[]> = { 'no index': [await settled()], generated: [], realistic: [] };
      // For comparison, the rebuild reading in the page itself, without its reader workers.
      if (process.env.ZELVIC_BENCH_READ_IN_PAGE === '1') await runInPage(app.browser, `async () => { window.Worker = undefined; return true; }`);
      for (let run = 0; run < runs; run++) {
        await job(app.browser, buildIndex);
        memory.generated.push(await settled());
      }
      await runInPage(app.browser, installCorpus);
      await job(app.browser, writeCorpus);
      for (let run = 0; run < runs; run++) {
        await job(app.browser, buildIndex);
        memory.realistic.push(await settled());
      }
      writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ memory }));
      return;
    }
    if (searchOnly) {
      await withDatabase(app.browser, clearOurs);
      await batched(app.browser, putTracks, false);
    }
    const writesOnly = process.env.ZELVIC_BENCH_WRITES_ONLY === '1';
    const parts = { bareAndReads: [] as number[], puts: [] as number[], putsAndReads: [] as number[] };
    for (let run = 0; run < (searchOnly ? 0 : runs); run++) {
      await runInPage(app.browser, resetBare);
      bare.push(await batched(app.browser, writeBare, true));
      await withDatabase(app.browser, clearOurs);
      ours.push(await batched(app.browser, writeOurs, false));
      if (!writesOnly) continue;
      await runInPage(app.browser, resetBare);
      parts.bareAndReads.push(await batched(app.browser, writeParts.bareAndReads, true));
      await withDatabase(app.browser, clearOurs);
      parts.puts.push(await batched(app.browser, writeParts.puts, false));
      await withDatabase(app.browser, clearOurs);
      parts.putsAndReads.push(await batched(app.browser, writeParts.putsAndReads, false));
    }
    if (!searchOnly) await runInPage(app.browser, `async () => { window.__bareDb.close(); window.__bareDb = undefined; indexedDB.deleteDatabase('zelvic-bench-bare'); return true; }`);
    const records = ALBUMS * (2 + TRACKS_PER_ALBUM);
    if (writesOnly) {
      writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ records, albums: ALBUMS, ours, bare, parts }));
      return;
    }
    const index: { ms: number; documents: number }[] = [];
    for (let run = 0; run < runs; run++) index.push(await job(app.browser, buildIndex));
    await withDatabase(app.browser, insightsReader);
    const queries: Record<string, number[]> = {};
    for (const [name, body] of buildOnly ? [] : searchOnly ? QUERIES.slice(0, 5) : QUERIES) queries[name] = await withDatabase<number[]>(app.browser, timeQuery(body));
    // As the library pages do: follow the counts, which keeps them in memory after one scan.
    const keptScan = searchOnly ? null : await job<number | null>(app.browser, followCounts);
    if (keptScan !== null) {
      queries['library counts, kept'] = await withDatabase<number[]>(app.browser, timeQuery(`() => m.queries.getLibraryCounts()`));
      queries['live insights of a library, kept'] = await withDatabase<number[]>(app.browser, timeQuery(`() => insights({ libraryId: 'bench' })`));
    }
    const exchanges = [];
    for (let run = 0; run < (searchOnly ? 0 : runs); run++) exchanges.push(await job(app.browser, exchange));

    const corpus = await runInPage<{ distinctWords: number; queries: Record<string, string> }>(app.browser, installCorpus);
    await job(app.browser, writeCorpus);
    const fromMemory: { ms: number; heldMs: number; documents: number }[] = [];
    for (let run = 0; run < runs; run++) fromMemory.push(await job(app.browser, indexFromMemory));
    const realisticIndex: { ms: number; heldMs: number; documents: number }[] = [];
    for (let run = 0; run < runs; run++) realisticIndex.push(await job(app.browser, buildIndex));
    const referenceIndex = await job<{ ms: number; documents: number }>(app.browser, buildReference);
    const realistic: Record<string, { query: string; ours: { times: number[]; hits: number }; reference: { times: number[]; hits: number } }> = {};
    for (const [name, query] of buildOnly ? [] : Object.entries(corpus.queries)) {
      realistic[name] = {
        query,
        ours: await withDatabase(app.browser, timeSearches('ours', query)),
        reference: await withDatabase(app.browser, timeSearches('reference', query))
      };
    }
    writeFileSync(
      process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout',
      JSON.stringify({
        records,
        albums: ALBUMS,
        ours,
        bare,
        index,
        queries,
        keptScan,
        exchanges,
        realistic: { distinctWords: corpus.distinctWords, index: realisticIndex, fromMemory, reference: referenceIndex, queries: realistic }
      })
    );
  } finally {
    await app.stop();
  }
});
