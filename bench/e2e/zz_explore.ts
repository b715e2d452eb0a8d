import { writeFileSync } from 'node:fs';
import { withDatabase } from '../../tests/e2e/databasePage';
import { runInPage, startApp, waitForPage } from '../../tests/e2e/harness';
import { installGenerator, job } from './library';
const ALBUMS = Number(process.env.ZELVIC_BENCH_ALBUMS ?? 10_000);
test('explore', async () => {
  const app = await startApp();
  try {
    await waitForPage(app.browser);
    await runInPage(app.browser, installGenerator);
    await job(app.browser, `async (m) => {
      await Promise.all(m.db.libraryDb.tables.map((t) => t.clear()));
      for (let a = 0; a < ${ALBUMS}; a += 100) {
        const albums = [], tracks = [], artists = [];
        for (let b = a; b < a + 100; b++) { const r = window.__benchAlbum(b); albums.push(r.album); tracks.push(...r.tracks); artists.push(...r.artists); }
        await m.db.libraryDb.transaction('rw', m.db.libraryDb.albums, m.db.libraryDb.tracks, m.db.libraryDb.artists, async () => {
          await Promise.all([m.db.libraryDb.albums.bulkPut(albums), m.db.libraryDb.tracks.bulkPut(tracks), m.db.libraryDb.artists.bulkPut(artists)]);
        });
      }
      return true;
    }`);
    const out = await job(app.browser, `async (m) => {
      const db = m.db.libraryDb;
      const time = async (name, f) => { const xs = []; let v; for (let i = 0; i < 7; i++) { const t0 = performance.now(); v = await f(); xs.push(performance.now() - t0); } xs.sort((a, b) => a - b); return name + ': ' + xs[3].toFixed(1) + ' ms (' + (typeof v === 'number' ? v : v.length) + ')'; };
      const idb = db.backendDB();
      const raw = (store, op, index) => new Promise((res, rej) => { const tx = idb.transaction(store); let s = tx.objectStore(store); if (index) s = s.index(index); const r = op(s); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
      return [
        await time('tracks.count', () => db.tracks.count()),
        await time('raw store count', () => raw('tracks', (s) => s.count())),
        await time('raw store getAllKeys', () => raw('tracks', (s) => s.getAllKeys())),
        await time('raw index libraryId count', () => raw('tracks', (s) => s.count(), 'libraryId')),
        await time('raw index libraryId count only bench', () => raw('tracks', (s) => s.count(IDBKeyRange.only('bench')), 'libraryId')),
        await time('raw index libraryId getAllKeys bench', () => raw('tracks', (s) => s.getAllKeys(IDBKeyRange.only('bench')), 'libraryId')),
        await time('raw index albumId count', () => raw('tracks', (s) => s.count(), 'albumId')),
        await time('albums.count', () => db.albums.count()),
        await time('artists.count', () => db.artists.count()),
        await time('albums by type count', () => db.albums.where('mainReleaseType').equals('album').count()),
        await time('getLibraryCounts', () => m.queries.getLibraryCounts().then(() => 0)),
        await time('tracks page 1000 getAll', () => db.tracks.limit(1000).toArray()),
        await time('raw getAll 1000', () => raw('tracks', (s) => s.getAll(null, 1000))),
      ];
    }`);
    writeFileSync('/tmp/explore/counts.json', JSON.stringify(out, null, 1));
  } finally { await app.stop(); }
});
