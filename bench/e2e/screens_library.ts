// The library screens in the real web view over a generated library of 10,000 albums and 100,000
// tracks: the time from a click on a link to the first paint of the home, album, artist,
// category and search screens, with the longest wait of a 10 ms page timer meanwhile; and a
// category scrolled to its end, with the frames dropped, the longest frame and the longest
// timer wait. Figures as JSON to ZELVIC_BENCH_OUT.
import { writeFileSync } from 'node:fs';
import { runInPage, startApp } from '../../tests/e2e/harness';

const ALBUMS = Number(process.env.ZELVIC_BENCH_ALBUMS ?? 10_000);
const runs = Number(process.env.RUNS ?? 5);
// Pixels per frame of a fast fling through a list by hand.
const FLING = 60;

// Ten tracks per album, one album artist per ten albums; an EP every tenth album and a single
// every twentieth; a third of the albums carry MusicBrainz ids. Bare IndexedDB, 500 albums per
// transaction.
// The library's folder is a real one (the program's home), so the reachability check finds it.
const seed = (root: string) => `async () => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  const sources = await window.__zelvicSources();
  await sources.scan.allowFolder({ path: ${JSON.stringify(root)} });
  sources.libraries.addLibrary({ libraryId: 'bench', type: 'filesystem', rootPath: ${JSON.stringify(root)}, enabled: true, pathAvailable: true });
  const words = ['Cosmic', 'Silent', 'Electric', 'Hidden', 'Lost', 'Golden', 'Dark', 'Liquid', 'Frozen', 'Neon', 'Velvet', 'Dreams', 'Echoes', 'Horizons', 'Shadows', 'Waves'];
  const word = (i) => words[i % words.length];
  const db = await new Promise((resolve, reject) => { const r = indexedDB.open('zelvic'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  for (let from = 0; from < ${ALBUMS}; from += 500) {
    await new Promise((resolve, reject) => {
      const tx = db.transaction(['albums', 'tracks', 'artists'], 'readwrite');
      for (let a = from; a < Math.min(from + 500, ${ALBUMS}); a++) {
        const albumId = 'album-' + a, artistId = 'artist-' + (a % 1000), artist = word(a % 1000) + ' ' + word(a * 7) + ' ' + (a % 1000);
        const title = word(a * 3) + ' ' + word(a * 5 + 1) + ' ' + a, folder = '/music/' + (a % 1000) + '/' + a;
        const tagged = a % 3 === 0;
        tx.objectStore('albums').put({
          albumId, title, albumartist: artist, artistId, libraryId: 'bench', sourceId: folder, sourceType: 'filesystem', tracks: 10, duration: 2400,
          year: 1970 + (a % 50), genre: [word(a)], disk: { no: 1, of: 1 }, synced: 2, mainReleaseType: a % 10 === 0 ? 'ep' : a % 20 === 5 ? 'single' : 'album',
          musicbrainz: tagged ? { status: 'tagged', source: 'file', matchedAt: null } : { status: 'none', source: null, matchedAt: null },
          musicbrainz_albumid: tagged ? 'release-' + a : undefined, updateDate: new Date(1700000000000 + a * 1000).toISOString(), coverCheckedAt: new Date().toISOString()
        });
        if (a < 1000) tx.objectStore('artists').put({ artistId, name: artist, libraryId: 'bench' });
        for (let n = 1; n <= 10; n++) {
          tx.objectStore('tracks').put({
            trackId: 'track-' + a + '-' + n, albumId, artistId, libraryId: 'bench', sourceId: folder, sourceType: 'filesystem', sourceRef: folder + '/' + n + '.flac',
            title: word(a + n) + ' ' + word(a * n + 2) + ' ' + n, artist, album: title, track: { no: n, of: 10 }, disk: { no: 1, of: 1 }, duration: 200, codec: 'FLAC'
          });
        }
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  db.close();
  return true;
}`;

// The longest wait of the 10 ms timer on a screen that does nothing, over 5 s: what the machine's
// load alone costs.
const idleWait = `async () => {
  const stop = window.__meter();
  await new Promise((r) => setTimeout(r, 5000));
  return stop().longest;
}`;

// The page's own meters: a 10 ms timer's longest wait, and the gaps between animation frames.
const meters = `async () => {
  window.__meter = () => {
    let last = performance.now(), longest = 0, running = true, frames = [], lastFrame = performance.now();
    const timer = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last - 10); last = now; }, 10);
    const frame = (t) => { frames.push(t - lastFrame); lastFrame = t; if (running) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    return () => { running = false; clearInterval(timer); return { longest, frames }; };
  };
  window.__until = async (test, timeout = 30000) => {
    const start = performance.now();
    while (!test()) {
      if (performance.now() - start > timeout) throw new Error('timed out at ' + location.href + ': ' + (document.querySelector('main')?.innerText ?? 'no main').slice(0, 300));
      await new Promise((r) => requestAnimationFrame(r));
    }
  };
  window.__open = (href) => { const a = document.createElement('a'); a.href = href; document.body.append(a); a.click(); a.remove(); };
  return true;
}`;

// From a click on a link to the paint of the frame after the screen's content is there.
const paintOf = (href: string, selector: string, count: number) => `async () => {
  const stop = window.__meter();
  const t0 = performance.now();
  window.__open(${JSON.stringify(href)});
  await window.__until(() => location.pathname + location.search === ${JSON.stringify(href)} && document.querySelectorAll(${JSON.stringify(`main ${selector}`)}).length >= ${count});
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - t0;
  const { longest } = stop();
  return { ms, longest };
}`;

// Another screen to start from: the recommended page, or the browse page with its tiles.
const away = (href = '/app/browse/recommended', selector = 'h1') => `async () => {
  window.__open(${JSON.stringify(href)});
  await window.__until(() => location.pathname === ${JSON.stringify(href)} && document.querySelector(${JSON.stringify(`main ${selector}`)}) !== null);
  return true;
}`;

// Scrolls the category's list each frame until every album is drawn: a screen at a time (each
// frame shows a screen of fresh cards), or \`step\` pixels (a fast fling by hand).
const scrollToEnd = (count: number, step?: number) => `async () => {
  const stop = window.__meter();
  const t0 = performance.now();
  const main = document.querySelector('main');
  // The cards drawn so far, by id: a list that keeps only the cards near the screen has fewer.
  const drawn = new Set();
  // The cards in the page at the last look.
  let inPage = 0;
  const cards = () => {
    const shown = main.querySelectorAll('[data-album-card]');
    inPage = shown.length;
    for (const card of shown) drawn.add(card.getAttribute('data-album-card'));
    return drawn.size;
  };
  // When a page's cards first showed, and the frame before it that did not show them yet.
  const pages = [], pagesFrom = [];
  let seen = cards(), checked = 0;
  // The longest wait of a timer of its own in the first and in the last fifth of the list: a cost
  // that grows with the cards shown stands out from the machine's load.
  const fifths = [0, 0];
  // Each wait of the timer by the time it ended, to find the one a page's arrival fell in.
  const waits = [];
  // Per frame: when, the cards and the groups drawn, the pictures loaded so far and the page's
  // elements, to tell what each long wait held.
  const states = [];
  let loads = 0;
  const loaded = () => loads++;
  main.addEventListener('load', loaded, true);
  // Kept as arrays: one per frame over thousands of frames. [when, cards in the page, groups
  // drawn, groups, pictures loaded, elements, cards drawn so far, first group drawn]
  const state = (at) => {
    const groups = main.querySelectorAll('[data-card-group]');
    let shown = 0, first = -1;
    groups.forEach((group, i) => {
      if (group.getAttribute('data-card-group') !== 'shown') return;
      shown++;
      if (first < 0) first = i;
    });
    states.push([at, inPage, shown, groups.length, loads, main.getElementsByTagName('*').length, drawn.size, first]);
  };
  let last = performance.now();
  // The count of the last frame: a query of every card each 10 ms would be a cost of its own.
  const timer = setInterval(() => {
    const now = performance.now(), wait = now - last - 10;
    last = now;
    waits.push(now - t0, wait);
    if (seen <= ${count} / 5) fifths[0] = Math.max(fifths[0], wait);
    else if (seen > ${count} * 4 / 5) fifths[1] = Math.max(fifths[1], wait);
  }, 10);
  await window.__until(() => {
    main.scrollBy({ top: ${step ?? 'main.clientHeight'}, behavior: 'instant' });
    const now = cards(), at = performance.now() - t0;
    state(at);
    if (now !== seen) { pages.push(at); pagesFrom.push(checked); seen = now; }
    checked = at;
    return now >= ${count};
  }, 600000);
  clearInterval(timer);
  main.removeEventListener('load', loaded, true);
  const ms = performance.now() - t0;
  const { longest, frames } = stop();
  const dropped = frames.reduce((n, gap) => n + Math.max(0, Math.round(gap / (1000 / 60)) - 1), 0);
  // For each page the longest wait from the frame before its cards showed to the frame that
  // showed them (the task that put them in lies between the two).
  const pageWaits = pages.map((at, n) => {
    let longest = 0;
    for (let i = 0; i < waits.length; i += 2) {
      const end = waits[i], wait = waits[i + 1];
      if (end > pagesFrom[n] && end - wait - 10 < at) longest = Math.max(longest, wait);
    }
    return longest;
  });
  // Each wait over 70 ms with what changed between the frame before it and the frame after it.
  const longWaits = [];
  for (let i = 0; i < waits.length; i += 2) {
    const end = waits[i], wait = waits[i + 1];
    if (wait <= 70) continue;
    const start = end - wait - 10;
    let before = states[0], after = states[states.length - 1];
    for (const s of states) {
      if (s[0] <= start) before = s;
      if (s[0] >= end) { after = s; break; }
    }
    longWaits.push({
      at: Math.round(end), wait: Math.round(wait), part: +(after[6] / ${count}).toFixed(2),
      cards: after[1], newCards: after[6] - before[6], groupsDrawn: after[2], groupsAdded: after[2] - before[2], groups: after[3],
      pictures: after[4] - before[4], elements: after[5], firstMoved: after[7] - before[7],
      sincePage: Math.round(start - Math.max(-1, ...pages.filter((p) => p <= start)))
    });
  }
  const elements = [states[Math.floor(states.length / 10)][5], states[Math.floor(states.length * 9 / 10)][5]];
  return { ms, longWaits, elements, longest, longestFrame: Math.max(...frames), frames: frames.length, dropped, cards: drawn.size, pages, pageWaits, fifths };
}`;

const SCREENS: [name: string, href: (run: number) => string, selector: string, count: number][] = [
  // The reference on this machine at this moment: a screen with nothing to list.
  ['baseline: the empty liked page', () => '/app/browse/liked', 'h1', 1],
  ['home', () => '/app', '[data-album-card]', 6],
  ['album', (run) => `/app/album/album-${(run * 2371) % ALBUMS}`, '[data-track-id]', 10],
  ['artist', (run) => `/app/artist/artist-${(run * 137) % 1000}`, '[data-album-card]', ALBUMS / 1000],
  ['category "Missing MusicBrainz ID"', () => '/app/browse/missing-mbid', '[data-album-card]', 20],
  ['search "cosmic"', () => '/app/search?q=cosmic', '[data-track-id]', 20]
];

let jobs = 0;

/** Runs a long step in the page and polls for its end, so no driver call waits long. */
async function job<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  const id = `job${++jobs}`;
  await runInPage(browser, `async () => { (window.__jobs ??= {}).${id} = (${body})().then((value) => ({ value }), (e) => ({ failure: String(e?.message ?? e) })); return true; }`);
  for (let unread = 0; ; ) {
    let outcome: { value?: T; failure?: string } | null;
    try {
      outcome = await runInPage<{ value?: T; failure?: string } | null>(browser, `async () => Promise.race([window.__jobs.${id}, new Promise((r) => setTimeout(() => r(null), 1000))])`);
    } catch (error) {
      // While the page is drawing hard the driver now and then cannot read an answer; the job
      // goes on, so ask again (a session that is gone fails on every try).
      if (++unread > 5 || !/Could not parse script result/.test(String(error))) throw error;
      continue;
    }
    if (!outcome) continue;
    if (outcome.failure !== undefined) throw new Error(outcome.failure);
    return outcome.value as T;
  }
}

it('measures the library screens over a large library', async () => {
  const app = await startApp();
  const { browser } = app;
  try {
    await browser.waitUntil(async () => browser.execute(() => document.querySelector('main') !== null), { timeout: 30000 });
    await job(browser, seed(app.home));
    // A fresh page, so the frame builds its search index over the library.
    await browser.execute(() => location.reload());
    await browser.waitUntil(async () => browser.execute(() => document.querySelector('main') !== null), { timeout: 60000 });
    await job(
      browser,
      `async () => {
        for (let i = 0; i < 200 && !window.__zelvicShell; i++) await new Promise((r) => setTimeout(r, 50));
        const { searchState } = (await window.__zelvicShell()).searchState;
        while (!searchState.ready) await new Promise((r) => setTimeout(r, 100));
        return true;
      }`
    );
    await runInPage(browser, meters);
    await runInPage(browser, away('/app/browse', '[role="button"]'));
    const idle: number[] = [];
    const screens: Record<string, { ms: number; longest: number }[]> = {};
    for (let run = 0; run < runs; run++) {
      await runInPage(browser, away());
      idle.push(await runInPage<number>(browser, idleWait));
      for (const [name, href, selector, count] of SCREENS) {
        await runInPage(browser, away());
        (screens[name] ??= []).push(await runInPage(browser, paintOf(href(run), selector, count)));
      }
    }
    // The index's own time for the searches above, from its diagnostics rows.
    const searchMs = await runInPage<number[]>(
      browser,
      `async () => {
        const d = await window.__zelvicDatabase();
        const rows = await d.db.libraryDb.logs.where('operation').equals('SEARCH_INDEX_QUERY').toArray();
        return rows.filter((row) => JSON.parse(row.params).query === 'cosmic').map((row) => row.duration);
      }`
    );
    const eps = ALBUMS / 10 + ALBUMS / 20;
    // What the program printed while the list scrolled (the engine's collector log with
    // JSC_logGC=1), to ZELVIC_BENCH_LOG.
    const printedBefore = app.output().length;
    const scrolls: unknown[] = [];
    const flings: unknown[] = [];
    for (let run = 0; run < runs; run++) {
      for (const [list, step] of [[scrolls, undefined], [flings, FLING]] as const) {
        await runInPage(browser, away());
        await runInPage(browser, paintOf('/app/browse/eps', '[data-album-card]', 20));
        list.push(await job(browser, scrollToEnd(eps, step)));
      }
    }
    if (process.env.ZELVIC_BENCH_LOG) writeFileSync(process.env.ZELVIC_BENCH_LOG, app.output().slice(printedBefore));
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ albums: ALBUMS, tracks: ALBUMS * 10, idle, screens, searchMs, scroll: { category: 'eps', albums: eps, runs: scrolls, fling: { step: FLING, runs: flings } } }));
  } finally {
    await app.stop();
  }
});
