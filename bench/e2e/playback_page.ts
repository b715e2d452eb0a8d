// In the real web view with the native player on ALSA's file sink: the CPU time of one player
// poll with a queue of 2,000 tracks, in the page's web process and in the host, and the time
// from Play (the store's playNow, as a Play button calls it) to the first sample written to the
// device, for one track and for 2,000. Writes the runs as JSON to ZELVIC_BENCH_OUT.
import { mkdtempSync, openSync, readFileSync, readSync, closeSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeAudio } from '../../ui/sources/testing/fixtures';
import { makeHome, runInPage, startApp, waitForPage } from '../../tests/e2e/harness';
import { fileSink, withPlayback } from '../../tests/e2e/playbackPage';

const runs = Number(process.env.RUNS ?? 15);
const QUEUE = 2000;
const POLLS = Number(process.env.ZELVIC_BENCH_POLLS ?? 100);
// USER_HZ: the unit of utime and stime in /proc/PID/stat.
const TICK_MS = 10;

/** utime + stime in ms of every process of this home whose command name starts with `name`. */
function cpuMs(home: string, name: string): number {
  let ticks = 0;
  for (const pid of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`ZELVIC_E2E_INSTANCE=${home}\0`)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!comm.startsWith(name)) continue;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      /* gone meanwhile */
    }
  }
  return ticks * TICK_MS;
}

/** Epoch milliseconds when a sample other than 0 first stands in the device file after `offset`. */
async function firstSoundAfter(path: string, offset: number, timeoutMs = 60000): Promise<number> {
  const start = Date.now();
  let at = offset;
  const buffer = Buffer.alloc(1 << 20);
  while (Date.now() - start < timeoutMs) {
    let size = 0;
    try {
      size = statSync(path).size;
    } catch {
      /* not opened yet */
    }
    if (size > at) {
      const fd = openSync(path, 'r');
      try {
        while (at < size) {
          const n = readSync(fd, buffer, 0, Math.min(buffer.length, size - at), at);
          const floats = new Float32Array(buffer.buffer, buffer.byteOffset, Math.floor(n / 4));
          if (floats.some((v) => v !== 0)) return performance.timeOrigin + performance.now();
          at += floats.length * 4;
          if (n < 4) break;
        }
      } finally {
        closeSync(fd);
      }
    }
    await new Promise((r) => setTimeout(r, 1));
  }
  throw new Error('no sound at the device');
}

function fileSize(path: string): number {
  try {
    return statSync(path).size;
  } catch {
    return 0;
  }
}

test('playback figures in the page', async () => {
  const media = mkdtempSync(join(tmpdir(), 'zelvic-bench-play-'));
  const home = makeHome();
  const sink = fileSink(home, 'device');
  await makeAudio(join(media, 'track.flac'), { seconds: 30, noise: true, tags: { title: 'Bench' } });
  const app = await startApp({ home, env: { ALSA_CONFIG_PATH: sink.config } });
  try {
    await waitForPage(app.browser);
    await withPlayback(
      app.browser,
      `async (p, s) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(media)} });
        s.libraries.addLibrary({ libraryId: 'bench', type: 'filesystem', rootPath: ${JSON.stringify(media)}, enabled: true, pathAvailable: true });
        window.__benchSongs = (n) => Array.from({ length: n }, (_, i) => ({
          trackId: 'track-bench-' + i, libraryId: 'bench', sourceRef: ${JSON.stringify(join(media, 'track.flac'))},
          title: 'Bench track ' + i, artist: 'Bench artist', album: 'Bench album', albumId: 'album-bench', artistId: 'artist-bench', duration: 30
        }));
      }`
    );

    const play = async (n: number) => {
      await runInPage(app.browser, `async () => window.webkit.messageHandlers.zelvic.postMessage({ key: window.__ZELVIC_IPC__.key, cmd: 'stop', args: {} })`);
      const offset = fileSize(sink.output);
      const clicked = await withPlayback<number>(
        app.browser,
        `async (p) => {
          const songs = window.__benchSongs(${n});
          const t0 = performance.timeOrigin + performance.now();
          void p.player.playerStore.playNow(songs);
          return t0;
        }`
      );
      const sound = await firstSoundAfter(sink.output, offset);
      return sound - clicked;
    };

    const toSound: Record<string, number[]> = { '1': [], [String(QUEUE)]: [] };
    for (let run = 0; run <= runs; run++) {
      for (const n of [1, QUEUE]) {
        const ms = await play(n);
        if (run > 0) toSound[String(n)].push(ms); // the first run warms up
      }
    }

    // The queue of 2,000 plays; the native player is paused behind the client's back, so the
    // poll runs all its steps while nothing is decoded.
    await play(QUEUE);
    await runInPage(app.browser, `async () => window.webkit.messageHandlers.zelvic.postMessage({ key: window.__ZELVIC_IPC__.key, cmd: 'pause', args: {} })`);
    const polls: Array<{ page: number; host: number; wall: number }> = [];
    for (let run = 0; run <= runs; run++) {
      const page0 = cpuMs(home, 'WebKitWebProces');
      const host0 = cpuMs(home, 'zelvic');
      const wall = await withPlayback<number>(
        app.browser,
        `async (p) => {
          const t0 = performance.now();
          for (let i = 0; i < ${POLLS}; i++) {
            const outcome = await p.poll.pollPlayer();
            if (outcome !== 'playing') throw new Error('poll ' + outcome);
          }
          return (performance.now() - t0) / ${POLLS};
        }`
      );
      const page = (cpuMs(home, 'WebKitWebProces') - page0) / POLLS;
      const host = (cpuMs(home, 'zelvic') - host0) / POLLS;
      if (run > 0) polls.push({ page, host, wall });
    }
    const queueLength = await withPlayback<number>(app.browser, `async (p) => p.player.playerStore.queue.length`);

    // The queue's two bridge calls as the page waits for them, the answer's parse included (an
    // answer as text is parsed once more here, as the page's own call parses it).
    await runInPage(
      app.browser,
      `async () => {
        const handler = window.webkit.messageHandlers.zelvic, post = handler.postMessage;
        window.__benchBridge = { times: {}, stop: () => { handler.postMessage = post; } };
        handler.postMessage = (message) => {
          const t0 = performance.now();
          return post.call(handler, message).then((reply) => {
            if (typeof reply === 'string') JSON.parse(reply);
            (window.__benchBridge.times[message.cmd] ??= []).push(performance.now() - t0);
            return reply;
          });
        };
      }`
    );
    for (let run = 0; run <= runs; run++) {
      await play(QUEUE);
      await withPlayback(app.browser, `async (p) => { for (let i = 0; i < 5; i++) await p.poll.pollPlayer(); }`);
    }
    const bridge = await runInPage<Record<string, number[]>>(
      app.browser,
      `async () => { window.__benchBridge.stop(); const t = window.__benchBridge.times; return { get_playlist: t.get_playlist ?? [], set_playlist: t.set_playlist ?? [] }; }`
    );
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ toSound, polls, queueLength, pollsPerRun: POLLS, bridge }));
  } finally {
    await app.stop();
    rmSync(media, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
});
