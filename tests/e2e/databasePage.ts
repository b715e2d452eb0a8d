// Page-side helpers for the library database's end-to-end tests and benchmark.
import { runInPage } from './harness';

/**
 * Runs `body` in the page with `m` bound to the database modules (exposed under automation):
 * `async (m) => ...` as source text.
 */
export function withDatabase<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  return runInPage<T>(
    browser,
    `async () => {
      for (let i = 0; i < 200 && !window.__zelvicDatabase; i++) await new Promise((r) => setTimeout(r, 50));
      if (!window.__zelvicDatabase) throw new Error('database modules not exposed');
      const m = await window.__zelvicDatabase();
      return (${body})(m);
    }`
  );
}

/**
 * Replaces the database with one in the version-44 layout, written with the bare IndexedDB API
 * as an older edition left it. The page's own connection closes when asked to.
 */
export const writeVersion44Database = `async (rows) => {
  await new Promise((resolve, reject) => {
    const req = indexedDB.deleteDatabase('zelvic');
    req.onsuccess = resolve;
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('delete blocked'));
  });
  const db = await new Promise((resolve, reject) => {
    const req = indexedDB.open('zelvic', 440);
    req.onerror = () => reject(req.error);
    req.onupgradeneeded = () => {
      const d = req.result;
      const store = (name, key, indexes, auto = false) => {
        const s = d.createObjectStore(name, auto ? { keyPath: key, autoIncrement: true } : { keyPath: key });
        for (const index of indexes) {
          const path = index.startsWith('[') ? index.slice(1, -1).split('+') : index;
          s.createIndex(index, path);
        }
      };
      store('folders', 'sourceId', ['synced', 'libraryId']);
      store('tracks', 'trackId', ['albumId', 'artistId', 'libraryId', 'offline']);
      store('albums', 'albumId', ['artistId', 'tracks', 'year', 'mainReleaseType', 'libraryId', 'offline']);
      store('artists', 'artistId', ['name', 'libraryId']);
      store('likes', 'id', ['itemId', 'type', '[type+itemId]', 'date'], true);
      store('selections', 'id', ['key', 'lastUpdate'], true);
      store('logs', 'id', ['timestamp', 'operation', 'params', 'duration'], true);
      store('playbackHistory', 'id', ['trackId', 'albumId', 'timestamp'], true);
    };
    req.onsuccess = () => resolve(req.result);
  });
  await new Promise((resolve, reject) => {
    const names = Object.keys(rows);
    const tx = db.transaction(names, 'readwrite');
    for (const name of names) for (const row of rows[name]) tx.objectStore(name).put(row);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
  return true;
}`;

/** Reads the stored database with the bare API: its native version and every row. */
export const readRawDatabase = `async () => {
  const db = await new Promise((resolve, reject) => {
    const req = indexedDB.open('zelvic');
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  const names = [...db.objectStoreNames];
  const tables = {};
  await new Promise((resolve, reject) => {
    const tx = db.transaction(names, 'readonly');
    for (const name of names) {
      const req = tx.objectStore(name).getAll();
      req.onsuccess = () => (tables[name] = req.result);
    }
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  const version = db.version;
  db.close();
  return { version, names, tables };
}`;
