// In the real web view: 50 MB from a file to the page with plugin:fs|read_file over the binary
// path, against the engine's own fetch of the same bytes from a loopback HTTP server; the same
// bytes back to a file with write_file, and through the HTTP plugin's streamed fetch. Writes the
// times (ms, one per run) as JSON to ZELVIC_BENCH_OUT.
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { runInPage, startApp, waitForPage } from '../../tests/e2e/harness';
import { installBridgeCalls } from '../../tests/e2e/platformPage';

const SIZE = 50 * 1024 * 1024;
const runs = Number(process.env.RUNS ?? 5);

it('measures', async () => {
  const bytes = randomBytes(SIZE);
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Length': String(SIZE), 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/octet-stream' });
    res.end(bytes);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/big`;
  const app = await startApp();
  try {
    await waitForPage(app.browser);
    await runInPage(app.browser, installBridgeCalls);
    mkdirSync(join(app.dataDir, 'tracks'), { recursive: true });
    writeFileSync(join(app.dataDir, 'tracks/big'), bytes);
    const result = { size: SIZE, readFile: [] as number[], pageFetch: [] as number[], writeFile: [] as number[], pluginFetch: [] as number[] };
    for (let i = 0; i < runs; i++) {
      const r = await runInPage<Record<string, number>>(
        app.browser,
        `async () => {
          const out = {};
          let t = performance.now();
          const read = await window.__acl.binaryBytes('plugin:fs|read_file', { path: 'tracks/big', baseDir: 2 });
          out.readFile = performance.now() - t;
          if (read.bytes.length !== ${SIZE}) throw new Error('short read');

          t = performance.now();
          const own = new Uint8Array(await (await fetch(${JSON.stringify(url)})).arrayBuffer());
          out.pageFetch = performance.now() - t;
          if (own.length !== ${SIZE}) throw new Error('short fetch');

          t = performance.now();
          const w = await window.__acl.binary('plugin:fs|write_file', { path: 'tracks/copy', baseDir: 2 }, read.bytes);
          out.writeFile = performance.now() - t;
          if (w.status !== 200) throw new Error(w.text);

          t = performance.now();
          const rid = (await window.__acl.binaryJson('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(url)}, headers: [] })).json;
          await window.__acl.invoke('plugin:http|fetch_send', { rid });
          let total = 0;
          for (;;) {
            const piece = await window.__acl.binaryBytes('plugin:http|fetch_read_body', { rid });
            if (piece.json === null) break;
            total += piece.bytes.length;
          }
          out.pluginFetch = performance.now() - t;
          if (total !== ${SIZE}) throw new Error('short plugin fetch');
          return out;
        }`
      );
      for (const k of ['readFile', 'pageFetch', 'writeFile', 'pluginFetch'] as const) result[k].push(r[k]);
    }
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify(result));
  } finally {
    await app.stop();
    await new Promise((r) => server.close(r));
  }
});
