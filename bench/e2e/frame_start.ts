// With a library of 10,000 albums: the time from starting the program to the first paint of the
// home screen, and the page thread's longest stall (how late a 10 ms timer came) in the first 10 s
// of the page (poll, reachability check and index rebuild all running), split into the stalls
// while the search index is rebuilt and those beside it; of the latter, those before the first
// paint belong to drawing the first screen. Figures as JSON to ZELVIC_BENCH_OUT.
import { writeFileSync } from 'node:fs';
import { makeHome, runInPage, startApp } from '../../tests/e2e/harness';

const ALBUMS = Number(process.env.ZELVIC_BENCH_ALBUMS ?? 10_000);
const runs = Number(process.env.RUNS ?? 5);

// Ten tracks per album, written with the bare IndexedDB API, 500 albums per transaction.
const seed = `async () => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'bench', type: 'dlna', enabled: true, UDN: 'bench' });
  const db = await new Promise((resolve, reject) => { const r = indexedDB.open('zelvic'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  for (let from = 0; from < ${ALBUMS}; from += 500) {
    await new Promise((resolve, reject) => {
      const tx = db.transaction(['albums', 'tracks'], 'readwrite');
      for (let a = from; a < Math.min(from + 500, ${ALBUMS}); a++) {
        const albumId = 'album-' + a, artist = 'Artist ' + (a % 1000), title = 'Album ' + a;
        tx.objectStore('albums').put({ albumId, title, albumartist: artist, artistId: 'artist-' + (a % 1000), libraryId: 'bench', tracks: 10, year: 1970 + (a % 50), updateDate: new Date(1700000000000 + a * 1000).toISOString() });
        for (let n = 1; n <= 10; n++) tx.objectStore('tracks').put({ trackId: 'track-' + a + '-' + n, albumId, artistId: 'artist-' + (a % 1000), libraryId: 'bench', title: 'Song ' + n + ' of ' + title, artist, album: title, duration: 200 });
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  db.close();
  return true;
}`;

// The first paint in the page's clock, as epoch milliseconds; null until the frame shows.
const firstPaint = `async () => {
  if (!document.querySelector('main')) return null;
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  return paint ? performance.timeOrigin + paint.startTime : null;
}`;

// The page's stalls (as the automation hook records them from the start) in the first 10 s of
// its clock, and when the search index rebuild ran, from the frame's marks.
const startFigures = `async () => {
  while (performance.now() < 10000) await new Promise((r) => setTimeout(r, 100));
  const mark = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? null;
  return { stalls: (window.__zelvicStalls ?? []).filter(([at]) => at < 10000), indexStart: mark('search-index:start'), indexEnd: mark('search-index:end'), paint };
}`;

interface StartFigures {
  stalls: [number, number][];
  indexStart: number | null;
  indexEnd: number | null;
  paint: number | null;
}

it('measures the frame start with a large library', async () => {
  const home = makeHome();
  const first = await startApp({ home });
  await first.browser.waitUntil(async () => (await runInPage(first.browser, firstPaint)) !== null, { timeout: 30000 });
  await runInPage(first.browser, seed);
  await first.stop();

  const paint: number[] = [];
  const longest: number[] = [];
  const longestInIndex: number[] = [];
  const longestBesideIndex: number[] = [];
  const longestBeforePaint: number[] = [];
  const index: number[] = [];
  for (let run = 0; run < runs; run++) {
    const started = Date.now();
    const app = await startApp({ home });
    let painted: number | null = null;
    await app.browser.waitUntil(async () => (painted = await runInPage<number | null>(app.browser, firstPaint)) !== null, { timeout: 60000, interval: 50 });
    paint.push(painted! - started);
    const { stalls, indexStart, indexEnd, paint: paintedAt } = await runInPage<StartFigures>(app.browser, startFigures);
    const end = indexEnd ?? 10000;
    const during = (at: number, length: number) => indexStart !== null && at + length > indexStart && at < end;
    const longestOf = (list: [number, number][]) => Math.max(0, ...list.map(([, length]) => length));
    longest.push(longestOf(stalls));
    longestInIndex.push(longestOf(stalls.filter(([at, length]) => during(at, length))));
    longestBesideIndex.push(longestOf(stalls.filter(([at, length]) => !during(at, length))));
    longestBeforePaint.push(longestOf(stalls.filter(([at]) => paintedAt !== null && at < paintedAt)));
    if (indexStart !== null && indexEnd !== null) index.push(indexEnd - indexStart);
    await app.stop();
  }
  writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ albums: ALBUMS, paint, longest, longestInIndex, longestBesideIndex, longestBeforePaint, index }));
});
