// In the real web view: how long from the page's scan_filesystem call until its first folder
// arrives on the channel, and until the reply, for the tree at ZELVIC_SCAN_ROOT; after each run
// `find ROOT -type f` on the same tree, so the reference sees the same load. Writes the runs as
// JSON to ZELVIC_BENCH_OUT.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { runInPage, startApp, waitForPage } from '../../tests/e2e/harness';

const root = process.env.ZELVIC_SCAN_ROOT ?? '';
const runs = Number(process.env.RUNS ?? 15);

interface Run {
  first: number;
  reply: number;
  folders: number;
  find: number;
}

function timeFind(): number {
  const t0 = performance.now();
  const done = spawnSync('find', [root, '-type', 'f'], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (done.status !== 0) throw new Error(`find failed with ${done.status}`);
  return performance.now() - t0;
}

const oneRun = (channelId: number) => `async () => {
  const original = window.__zelvic_dispatch;
  let first = -1, folders = 0;
  window.__zelvic_dispatch = (m) => {
    if (m && m.t === 'channel' && m.id === ${channelId}) {
      if (folders++ === 0) first = performance.now();
    } else if (original) original(m);
  };
  try {
    const t0 = performance.now();
    await window.webkit.messageHandlers.zelvic.postMessage({
      key: window.__ZELVIC_IPC__.key, cmd: 'scan_filesystem',
      args: { rootPath: ${JSON.stringify(root)}, onEvent: '__CHANNEL__:${channelId}' }
    });
    return { first: first - t0, reply: performance.now() - t0, folders };
  } finally {
    window.__zelvic_dispatch = original;
  }
}`;

test('scan timings in the page', async () => {
  const app = await startApp();
  try {
    await waitForPage(app.browser);
    const out: Run[] = [];
    for (let run = 0; run <= runs; run++) {
      const r = await runInPage<Omit<Run, 'find'>>(app.browser, oneRun(800000 + run));
      const find = timeFind();
      if (run > 0) out.push({ ...r, find }); // the first run warms up
    }
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify(out));
  } finally {
    await app.stop();
  }
});
