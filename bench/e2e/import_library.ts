// In the real web view: a folder library of generated, tagged files (FLAC and MP3, a cover in
// every file, MusicBrainz ids in half the albums) imported through the scan, the fast and the
// deep pass and the re-index, one fresh installation per run; and the web process's memory.
// Writes the runs as JSON to ZELVIC_BENCH_OUT.
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp, waitForPage } from '../../tests/e2e/harness';
import { MP3_CBR, addVorbisComments, makeAudio, makeCover } from '../../ui/sources/testing/fixtures';
import { memoryKiB, programProcess, webProcess } from './webProcess';

const run = promisify(execFile);
const root = process.env.ZELVIC_IMPORT_ROOT ?? '';
const FOLDERS = Number(process.env.ZELVIC_BENCH_FOLDERS ?? 500);
const TRACKS = 10;
const runs = Number(process.env.RUNS ?? 3);

async function pool<T>(items: T[], width: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < items.length) await work(items[next++]);
    })
  );
}

/** 500 album folders of ten tracks, every other one FLAC, the rest MP3; done once per tree. */
async function generate(): Promise<void> {
  const music = join(root, 'music');
  if (existsSync(join(root, 'done'))) return;
  const templates = join(root, 'templates');
  mkdirSync(templates, { recursive: true });
  await makeCover(join(templates, 'cover.png'), 'teal');
  await makeAudio(join(templates, 't.flac'), { seconds: 4, cover: join(templates, 'cover.png') });
  await makeAudio(join(templates, 't.mp3'), { seconds: 4, cover: join(templates, 'cover.png'), codec: MP3_CBR });
  const jobs: { folder: number; track: number }[] = [];
  for (let folder = 0; folder < FOLDERS; folder++) for (let track = 1; track <= TRACKS; track++) jobs.push({ folder, track });
  await pool(jobs, 8, async ({ folder, track }) => {
    const flac = folder % 2 === 0;
    const dir = join(music, `Artist ${folder % 50}`, `Album ${folder}`);
    mkdirSync(dir, { recursive: true });
    const path = join(dir, `${String(track).padStart(2, '0')} Track ${track}.${flac ? 'flac' : 'mp3'}`);
    const tagged = folder % 4 < 2;
    const tags: Record<string, string> = {
      title: `Track ${track} of album ${folder}`,
      artist: `Artist ${folder % 50}`,
      album_artist: `Artist ${folder % 50}`,
      album: `Album ${folder}`,
      track: `${track}/${TRACKS}`,
      disc: '1/1',
      date: String(1960 + (folder % 60)),
      genre: ['Rock', 'Jazz', 'Folk', 'Ambient'][folder % 4]
    };
    if (tagged && !flac) {
      tags['MusicBrainz Album Id'] = `00000000-0000-4000-8000-${String(folder).padStart(12, '0')}`;
      tags['MusicBrainz Release Group Id'] = `00000000-0000-4000-9000-${String(folder).padStart(12, '0')}`;
    }
    const args = ['-v', 'error', '-y', '-i', join(templates, flac ? 't.flac' : 't.mp3'), '-map', '0', '-c', 'copy'];
    for (const [key, value] of Object.entries(tags)) args.push('-metadata', `${key}=${value}`);
    if (!flac) args.push('-id3v2_version', '3');
    await run('ffmpeg', [...args, path]);
    if (flac) {
      const comments: [string, string][] = [
        ['ARTISTS', `Artist ${folder % 50}`],
        ['ARTISTS', `Guest ${track}`]
      ];
      if (tagged) {
        comments.push(['MUSICBRAINZ_ALBUMID', `00000000-0000-4000-8000-${String(folder).padStart(12, '0')}`]);
        comments.push(['MUSICBRAINZ_RELEASEGROUPID', `00000000-0000-4000-9000-${String(folder).padStart(12, '0')}`]);
        comments.push(['MUSICBRAINZ_RELEASETRACKID', `00000000-0000-4000-a000-${String(folder * 100 + track).padStart(12, '0')}`]);
      }
      await addVorbisComments(path, comments);
    }
  });
  copyFileSync(join(templates, 'cover.png'), join(root, 'done'));
}

/** CPU time of each thread of a process so far, in ms, summed by thread name. */
function threadCpuMs(pid: number): Map<string, number> {
  const tick = 1000 / 100;
  const out = new Map<string, number>();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(name, (out.get(name) ?? 0) + (Number(fields[11]) + Number(fields[12])) * tick);
    } catch {
      /* the thread ended meanwhile */
    }
  }
  return out;
}

/** The threads that worked most between two readings, as "name ms" text. */
function busiest(before: Map<string, number>, after: Map<string, number>, count = 4): string {
  return [...after]
    .map(([name, ms]) => [name, ms - (before.get(name) ?? 0)] as const)
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, ms]) => `${name} ${Math.round(ms)}`)
    .join(', ');
}

// Starts the import in the page and leaves it running; the result is polled, since it takes
// longer than one driver request may.
const startImport = `async () => {
  for (let i = 0; i < 200 && !(window.__zelvicSources && window.__zelvicDatabase); i++) await new Promise((r) => setTimeout(r, 50));
  const [s, d] = await Promise.all([window.__zelvicSources(), window.__zelvicDatabase()]);
  const root = ${JSON.stringify(join(root, 'music'))};
  await s.scan.allowFolder({ path: root });
  s.libraries.addLibrary({ libraryId: 'bench', type: 'filesystem', rootPath: root, enabled: true });
  const marks = {};
  window.__benchMarks = marks;
  const now = () => performance.now();
  // Where the time goes: the spans of the file reads (the bridge's binary reads, or a reader
  // worker's read with its parsing), of the bridge's other calls and of the
  // database's transactions are noted, and each kind's union counted (they overlap each other).
  const spans = { reads: [], calls: [], writes: [], dbReads: [] };
  const noted = (list, promise) => { const t = now(); const end = () => list.push([t, now()]); promise.then(end, end); return promise; };
  const fetch0 = window.fetch, handler = window.webkit.messageHandlers.zelvic, post0 = handler.postMessage;
  window.fetch = (url, init) => String(url).startsWith('/__ipc/') ? noted(spans.reads, fetch0(url, init)) : fetch0(url, init);
  // Tag reads made by the reader workers: from the request to its answer.
  const Worker0 = window.Worker;
  window.Worker = function (url, options) {
    const worker = new Worker0(url, options);
    if (String(url).includes('tagReader')) {
      const started = new Map(), post = worker.postMessage.bind(worker);
      worker.postMessage = (message) => { started.set(message.id, now()); post(message); };
      worker.addEventListener('message', ({ data }) => { if (started.has(data.id)) spans.reads.push([started.get(data.id), now()]); started.delete(data.id); });
    }
    return worker;
  };
  const callCounts = {};
  handler.postMessage = (message) => { callCounts[message.cmd] = (callCounts[message.cmd] ?? 0) + 1; return noted(spans.calls, post0.call(handler, message)); };
  // The database library keeps the engine's transaction() bound from the start: a transaction is
  // seen at its first store request instead.
  // A write's timeline: made, its first answer (the engine has begun it), its end; and how many
  // writes were open when each was made.
  const objectStore0 = IDBTransaction.prototype.objectStore, seen = new WeakMap(), timeline = [];
  IDBTransaction.prototype.objectStore = function (name) {
    if (!seen.has(this)) {
      const t = now(), tx = this, entry = { made: t, first: undefined, end: undefined, open: 0 };
      seen.set(this, entry);
      if (tx.mode !== 'readonly') {
        entry.open = 1 + timeline.filter((w) => w.end === undefined).length;
        timeline.push(entry);
      }
      const end = () => { entry.end = now(); (tx.mode === 'readonly' ? spans.dbReads : spans.writes).push([t, entry.end]); };
      tx.addEventListener('complete', end);
      tx.addEventListener('abort', end);
    }
    return objectStore0.call(this, name);
  };
  const requestCounts = {};
  const requestMethods = ['get', 'put', 'add', 'count', 'getAll', 'openCursor', 'delete'];
  const request0 = Object.fromEntries(requestMethods.map((k) => [k, IDBObjectStore.prototype[k]]));
  for (const k of requestMethods) {
    IDBObjectStore.prototype[k] = function (...args) {
      const request = request0[k].apply(this, args), entry = seen.get(this.transaction);
      // Requests per store, method and pass: each costs the engine and the page a round of its own.
      const pass = marks.deep !== undefined ? 'deep' : marks.fast !== undefined ? 'fast' : 'scan', counted = (requestCounts[pass] ??= {}), name = this.name + ' ' + k;
      counted[name] = (counted[name] ?? 0) + 1;
      if (entry && entry.first === undefined) request.addEventListener('success', () => (entry.first ??= now()));
      return request;
    };
  }
  const stageAt = (t) => (marks.index !== undefined && t >= marks.index ? 'index' : marks.deep !== undefined && t >= marks.deep ? 'deep' : marks.fast !== undefined && t >= marks.fast ? 'fast' : 'scan');
  const union = (list) => {
    list.sort((a, b) => a[0] - b[0]);
    let total = 0, to = -Infinity;
    for (const [a, b] of list) { if (b > to) { total += b - Math.max(a, to); to = b; } }
    return total;
  };
  // A pass is marked when its title is set while it runs; the title of the page's own import at
  // start stays in the state until then, so a pass only counts after the one before it.
  const stop = s.import.importState.subscribe((state) => {
    if (state.importing && state.title === 'Fast sync') marks.fast ??= now();
    if (state.importing && state.title === 'Deep sync' && marks.fast !== undefined) marks.deep ??= now();
    if (state.indexing) marks.index ??= now();
  });
  // The page's thread must stay free for the window: a 10 ms timer that fires late shows how long it was held
  // (its lateness summed per stage: roughly how long other work held the thread there).
  let longestTick = 0;
  const held = { scan: 0, fast: 0, deep: 0, index: 0 };
  let running = true;
  let last = now();
  const tick = () => {
    const t = now();
    longestTick = Math.max(longestTick, t - last);
    held[stageAt(last)] += Math.max(0, t - last - 10);
    last = t;
    if (running) setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  const t0 = now();
  await s.import.runImport({ libraryId: 'bench' });
  const end = now();
  running = false;
  stop();
  window.fetch = fetch0;
  window.Worker = Worker0;
  handler.postMessage = post0;
  IDBTransaction.prototype.objectStore = objectStore0;
  for (const k of requestMethods) IDBObjectStore.prototype[k] = request0[k];
  // In the passes: how long no write was under way in the engine, the gaps between a write's end
  // and the next one's first answer, and how many writes were open at once.
  const passStart = marks.fast, passEnd = marks.index ?? end;
  const underway = timeline.filter((w) => w.first !== undefined && w.end !== undefined && w.made >= passStart).map((w) => [w.first, Math.min(w.end, passEnd)]);
  const gaps = underway.slice(1).map(([first], i) => first - underway[i][1]).filter((g) => g > 0).sort((a, b) => a - b);
  const opens = timeline.filter((w) => w.made >= passStart).map((w) => w.open);
  const writeTimeline = {
    writeIdleMs: passEnd - passStart - union(underway.map((x) => [...x])),
    writeGapMedianMs: gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0,
    writeOpenMean: opens.reduce((a, b) => a + b, 0) / Math.max(1, opens.length),
    writeOpenMax: Math.max(0, ...opens),
    firstAnswerMs: timeline.filter((w) => w.first !== undefined).map((w) => w.first - w.made).sort((a, b) => a - b)[Math.floor(timeline.length / 2)] ?? 0
  };
  const all = [...spans.reads, ...spans.calls, ...spans.writes, ...spans.dbReads].filter(([a]) => a >= t0);
  // Each kind's union within each stage, and the page's held time there.
  const bounds = { scan: [t0, marks.fast], fast: [marks.fast, marks.deep], deep: [marks.deep, marks.index ?? end], index: [marks.index ?? end, end] };
  const within = (list, [a, b]) => union(list.filter(([x, y]) => y > a && x < b).map(([x, y]) => [Math.max(x, a), Math.min(y, b)]));
  const stages = {};
  for (const [stage, range] of Object.entries(bounds))
    stages[stage] = { ms: range[1] - range[0], reads: within(spans.reads, range), calls: within(spans.calls, range), writes: within(spans.writes, range), dbReads: within(spans.dbReads, range), held: held[stage] };
  const breakdown = { stages: JSON.stringify(stages), readsMs: union(spans.reads), callsMs: union(spans.calls), writesMs: union(spans.writes), dbReadsMs: union(spans.dbReads), outsideMs: end - t0 - union(all), reads: spans.reads.length, writes: spans.writes.length, calls: JSON.stringify(callCounts), requests: JSON.stringify(requestCounts) };
  const [tracks, albums, folders] = await Promise.all([d.db.libraryDb.tracks.count(), d.db.libraryDb.albums.count(), d.db.libraryDb.folders.where('synced').equals(2).count()]);
  return {
    scanMs: marks.fast - t0, fastMs: marks.deep - marks.fast, deepMs: (marks.index ?? end) - marks.deep, indexMs: marks.index ? end - marks.index : 0,
    longestTickMs: longestTick, totalMs: end - t0, ...breakdown, ...writeTimeline, tracks, albums, folders, errors: s.import.getImportState().importErrors.length,
    firstError: s.import.getImportState().importErrors[0]?.content
  };
}`;

/** Runs the import; `onMark` hears of each stage as the page marks it, `onPoll` of every poll (every 50 ms). */
async function importInPage(browser: WebdriverIO.Browser, onMark: (stage: string) => void, onPoll: () => void = () => {}): Promise<Record<string, number>> {
  await browser.execute((body: string) => {
    const w = window as unknown as { __benchImport?: unknown };
    w.__benchImport = undefined;
    // eslint-disable-next-line no-new-func
    (new Function(`return (${body})()`)() as Promise<unknown>).then(
      (value) => (w.__benchImport = { value }),
      (e: unknown) => (w.__benchImport = { failure: String(e) })
    );
  }, startImport);
  for (;;) {
    const outcome = (await browser.execute(() => (window as unknown as { __benchImport?: unknown }).__benchImport)) as
      | { value?: Record<string, number>; failure?: string }
      | undefined;
    if (outcome?.failure) throw new Error(outcome.failure);
    if (outcome?.value) return outcome.value;
    const marks = (await browser.execute(() => Object.keys((window as unknown as { __benchMarks?: object }).__benchMarks ?? {}))) as string[];
    for (const stage of marks) onMark(stage);
    onPoll();
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('import of a generated library in the page', async () => {
  await generate();
  const out: Record<string, number | string>[] = [];
  for (let i = 0; i < runs; i++) {
    const app = await startApp();
    try {
      await waitForPage(app.browser);
      const pid = webProcess();
      if (pid === undefined) throw new Error('web process not found');
      const before = memoryKiB(pid, 'VmRSS');
      const others = [webProcess('WebKitNetworkPr'), programProcess()];
      const threads = (p: number | undefined) => (p ? threadCpuMs(p) : new Map<string, number>());
      const cpuBefore = [threadCpuMs(pid), ...others.map(threads)];
      // CPU per thread in each stage, from the snapshots taken as the page marked the stages.
      const snapshots = new Map<string, Map<string, number>[]>([['scan', [threadCpuMs(pid), ...others.map(threads)]]]);
      // The web process's memory through the import: the highest reading of each stage, and where
      // the highest of all fell (as a share of that stage's polls).
      let stage = 'scan';
      const rss: { stage: string; kib: number }[] = [];
      const result = await importInPage(
        app.browser,
        (mark) => {
          if (!snapshots.has(mark)) snapshots.set(mark, [threadCpuMs(pid), ...others.map(threads)]);
          stage = mark;
        },
        () => rss.push({ stage, kib: memoryKiB(pid, 'VmRSS') })
      );
      const top = rss.reduce((a, b) => (b.kib > a.kib ? b : a), { stage, kib: 0 });
      const ofStage = rss.filter((x) => x.stage === top.stage);
      const rssStages = ['scan', 'fast', 'deep', 'index']
        .map((name) => `${name} ${Math.round(Math.max(0, ...rss.filter((x) => x.stage === name).map((x) => x.kib)) / 1024)}`)
        .join(', ');
      const rssPeak = `${top.stage} at ${Math.round((100 * ofStage.indexOf(top)) / Math.max(1, ofStage.length))} %`;
      const ended = [threadCpuMs(pid), ...others.map(threads)];
      const order = [...snapshots.keys()];
      const stageThreads = order
        .map((stage, i) => {
          const from = snapshots.get(stage)!, to = snapshots.get(order[i + 1]) ?? ended;
          return `${stage}: web ${busiest(from[0], to[0], 3)}; network ${busiest(from[1], to[1], 1)}; program ${busiest(from[2], to[2], 2)}`;
        })
        .join(' | ');
      const cpu = {
        stageThreads,
        pageThreads: busiest(cpuBefore[0], threadCpuMs(pid)),
        networkThreads: busiest(cpuBefore[1], threads(others[0])),
        programThreads: busiest(cpuBefore[2], threads(others[1]))
      };
      out.push({ ...result, ...cpu, rssStages, rssPeak, rssBeforeKiB: before, peakKiB: memoryKiB(pid, 'VmHWM') });
    } finally {
      await app.stop();
    }
  }
  writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ folders: FOLDERS, tracksPerFolder: TRACKS, runs: out }));
});
