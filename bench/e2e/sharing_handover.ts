// A library of 100,000 tracks handed from one program to another over a veth link, through the
// real road: "Start Sync" on the sharer's backup page, then the receiver's import page for the
// share (download, inspection, insert after the confirm click, re-index). Per run: the time of
// each stage as the pages show it, the longest wait of a 10 ms timer on the receiver's page
// meanwhile, the peak memory of both web processes; as references a plain curl of the same
// download from the receiver's namespace, and the same file taken the plain way on the page
// (the HTTP helper's JSON read, importDatabase of the parsed file, the index rebuild). Figures as
// JSON to ZELVIC_BENCH_OUT.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { withDatabase } from '../../tests/e2e/databasePage';
import { runInPage, waitForPage } from '../../tests/e2e/harness';
import { openRoute, waitForText } from '../../tests/e2e/screens';
import { createLink, startAppIn, type HostApp } from '../../tests/e2e/twoHosts';
import { installGenerator, job } from './library';
import { memoryKiB } from './webProcess';

const ALBUMS = Number(process.env.ZELVIC_BENCH_ALBUMS ?? 10_000);
const runs = Number(process.env.RUNS ?? 3);

const SEED_CALL = 1000; // albums per page call, so no call runs long on a busy machine

// The generated albums in transactions of 500, with likes and plays, under a media-server library.
const seed = (first: number, end: number) => `async () => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'bench', type: 'dlna', enabled: true, UDN: 'bench' });
  const db = await new Promise((resolve, reject) => { const r = indexedDB.open('zelvic'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  for (let from = ${first}; from < ${end}; from += 500) {
    await new Promise((resolve, reject) => {
      const tx = db.transaction(['albums', 'artists', 'tracks', 'likes', 'playbackHistory'], 'readwrite');
      for (let a = from; a < Math.min(from + 500, ${end}); a++) {
        const { album, artists, tracks } = window.__benchAlbum(a);
        tx.objectStore('albums').put(album);
        for (const artist of artists) tx.objectStore('artists').put(artist);
        for (const track of tracks) tx.objectStore('tracks').put(track);
        if (a % 10 === 0) tx.objectStore('likes').add({ itemId: album.albumId, type: 'album', date: album.updateDate });
        tx.objectStore('playbackHistory').add({ trackId: tracks[0].trackId, albumId: album.albumId, timestamp: 1700000000000 + a * 1000, playbackDuration: 120, playbackPercentage: 50 });
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  db.close();
  return true;
}`;

// Clicks "Start Sync" and answers the milliseconds until the code shows.
const share = `async (_m) => {
  const button = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Start Sync');
  const t0 = performance.now();
  button.click();
  while (!document.querySelector('[aria-label="Verification Code"]')) await new Promise((r) => requestAnimationFrame(r));
  return performance.now() - t0;
}`;

// Follows the import page's run from its state (no reading of the page's layout): the time each
// stage label first shows from the next run on (the page shows the last run's stages until the
// new one resets them), and the user's agreement as soon as the page asks for it.
const watchImport = `async () => {
  const { importSession } = (await window.__zelvicSharing()).importSession;
  const seen = (window.__stages = []);
  let fresh = false;
  const mark = (what) => { if (!seen.some((s) => s.what === what)) seen.push({ what, t: performance.now() }); };
  window.__stagesStart = performance.now();
  window.__longest = 0;
  let last = performance.now();
  clearInterval(window.__gapTimer);
  window.__gapTimer = setInterval(() => {
    const now = performance.now();
    window.__longest = Math.max(window.__longest, now - last - 10);
    last = now;
    for (const stage of importSession.sequence.stages) {
      if (stage.name === 'Complete' && stage.status === 'pending') fresh = true;
      if (fresh) mark(stage.name + ': ' + stage.label);
    }
    if (fresh && importSession.question?.kind === 'insert') { mark('confirm shown'); importSession.agree(); mark('confirmed'); }
  }, 10);
  return true;
}`;

const stagesSeen = `async () => {
  clearInterval(window.__gapTimer);
  return { start: window.__stagesStart, seen: window.__stages, longest: window.__longest };
}`;

// The plain way on the page: the whole file parsed by the HTTP helper, imported as an object.
const plainImport = (url: string) => `async (m) => {
  const http = (await window.__zelvicShell()).http;
  let longest = 0, last = performance.now();
  const timer = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last - 10); last = now; }, 10);
  const t0 = performance.now();
  const { data } = await http.httpGet(${JSON.stringify(url)}, { timeout: 5000 });
  const t1 = performance.now();
  await m.exchange.importDatabase(data);
  const t2 = performance.now();
  await m.search.rebuildSearchIndex();
  const t3 = performance.now();
  clearInterval(timer);
  return { downloadMs: t1 - t0, insertMs: t2 - t1, indexMs: t3 - t2, longest };
}`;

const clearReceiver = `async (m) => { await Promise.all(m.db.libraryDb.tables.map((t) => t.clear())); await m.search.rebuildSearchIndex(); return true; }`;
const clear = (browser: WebdriverIO.Browser) => job(browser, clearReceiver);

/** The web processes of one program: those whose environment names its home. */
function webProcesses(home: string): number[] {
  const mark = `HOME=${home}\0`;
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces' && readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark);
      } catch {
        return false;
      }
    })
    .map(Number);
}

const mib = (home: string, field: 'VmHWM' | 'VmRSS') => Math.max(...webProcesses(home).map((pid) => memoryKiB(pid, field))) / 1024;
/** Lets the peak start again from what the process holds now. */
const resetPeak = (pid: number) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

/** CPU time of a process so far, in clock ticks. */
function cpuTicks(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/**
 * Waits until the programs' web processes are idle (less than a tenth of a core over a second),
 * so that work left over from one step (a collection after the share, say) does not run into
 * the next step's figures.
 */
async function settle(pids: number[]): Promise<void> {
  const ticksPerSecond = 100;
  let before = pids.map(cpuTicks);
  for (let waited = 0; waited < 120; waited++) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = pids.map(cpuTicks);
    const busiest = Math.max(...now.map((t, i) => t - before[i]));
    if (busiest < ticksPerSecond / 10) return;
    before = now;
  }
}

function at(seen: { what: string; t: number }[], what: string): number {
  const found = seen.find((s) => s.what === what);
  if (!found) throw new Error(`the page never showed ${what}: ${JSON.stringify(seen.map((s) => s.what))}`);
  return found.t;
}

type Seen = { start: number; seen: { what: string; t: number }[]; longest: number };

// Stops every animation of the page, to tell how much of a stage the spinner's drawing costs.
const stillPage = `async () => {
  const style = document.createElement('style');
  style.id = 'bench-still';
  style.textContent = '*, *::before, *::after { animation: none !important; }';
  document.head.appendChild(style);
  return true;
}`;
const movingPage = `async () => { document.getElementById('bench-still')?.remove(); return true; }`;

test('hands a large library over', async () => {
  const link = createLink();
  let sharer: HostApp | undefined;
  let receiver: HostApp | undefined;
  try {
    sharer = await startAppIn(link.a.ns);
    receiver = await startAppIn(link.b.ns);
    await waitForPage(sharer.browser);
    await waitForPage(receiver.browser);
    await runInPage(sharer.browser, installGenerator);
    for (let first = 0; first < ALBUMS; first += SEED_CALL) await runInPage(sharer.browser, seed(first, Math.min(ALBUMS, first + SEED_CALL)));
    await openRoute(sharer.browser, '/app/libraries/manage');
    await waitForText(sharer.browser, 'Start Sync');
    const url = `http://${link.a.address}:41235/download/db`;

    const results = [];
    for (let run = 0; run < runs; run++) {
      await clear(receiver.browser);
      const processes = [...webProcesses(sharer.home), ...webProcesses(receiver.home)];
      processes.forEach(resetPeak);
      const baseSharerMiB = mib(sharer.home, 'VmRSS');
      const baseReceiverMiB = mib(receiver.home, 'VmRSS');

      const shareMs = await job<number>(sharer.browser, share);
      const bytes = Number(execFileSync('ip', ['netns', 'exec', link.b.ns, 'curl', '-s', '-o', '/dev/null', '-w', '%{size_download}', url], { encoding: 'utf8' }));
      const curlMs = 1000 * Number(execFileSync('ip', ['netns', 'exec', link.b.ns, 'curl', '-s', '-o', '/dev/null', '-w', '%{time_total}', url], { encoding: 'utf8' }));

      /** The import page's road for the share, with the page as it is or with its animations stopped. */
      const road = async (still: boolean): Promise<Seen> => {
        await settle(processes);
        await runInPage(receiver!.browser, still ? stillPage : movingPage);
        await runInPage(receiver!.browser, watchImport);
        await openRoute(receiver!.browser, '/app/libraries');
        await openRoute(receiver!.browser, `/app/import?src=${encodeURIComponent(url)}`);
        await waitForText(receiver!.browser, 'All systems ready.', 600_000);
        return runInPage<Seen>(receiver!.browser, stagesSeen);
      };
      const { start, seen, longest } = await road(false);
      const peakSharerMiB = mib(sharer.home, 'VmHWM');
      const peakReceiverMiB = mib(receiver.home, 'VmHWM');
      const tracks = await withDatabase<number>(receiver.browser, `async (m) => m.db.libraryDb.tracks.count()`);
      await clear(receiver.browser);
      const still = (await road(true)).seen;
      await runInPage(receiver.browser, movingPage);
      await clear(receiver.browser);
      await settle(processes);
      const plain = await job<{ downloadMs: number; insertMs: number; indexMs: number; longest: number }>(receiver.browser, plainImport(url));
      results.push({
        shareMs,
        bytes,
        curlMs,
        downloadMs: at(seen, 'Downloading: Download complete.') - at(seen, 'Downloading: Downloading database...'),
        inspectMs: at(seen, 'confirm shown') - at(seen, 'Downloading: Download complete.'),
        insertMs: at(seen, 'Inserting: Database updated.') - at(seen, 'confirmed'),
        indexMs: at(seen, 'Indexing: Done') - at(seen, 'Inserting: Database updated.'),
        totalMs: at(seen, 'Complete: Done') - start - (at(seen, 'confirmed') - at(seen, 'confirm shown')),
        tracks,
        longestWaitMs: longest,
        still: {
          insertMs: at(still, 'Inserting: Database updated.') - at(still, 'confirmed'),
          indexMs: at(still, 'Indexing: Done') - at(still, 'Inserting: Database updated.')
        },
        plain,
        baseSharerMiB,
        baseReceiverMiB,
        peakSharerMiB,
        peakReceiverMiB
      });
      // The next run shares anew.
      await runInPage(sharer.browser, `async () => { [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Stop').click(); return true; }`);
      await waitForText(sharer.browser, 'Start Sync');
    }
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ albums: ALBUMS, results }));
  } finally {
    await receiver?.stop();
    await sharer?.stop();
    link.remove();
  }
});
