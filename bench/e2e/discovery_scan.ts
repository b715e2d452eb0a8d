// In the real web view: from the click on the libraries page's "Discover Network" until the last
// of 20 media servers (fakes answering searches on loopback, each with its own description) is
// shown, and until the search has ended. Writes the runs (ms) as JSON to ZELVIC_BENCH_OUT.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { startSsdpAnswerer } from '../../ui/network/upnp/testing/ssdpAnswerer';
import { runInPage, startApp, waitForPage } from '../../tests/e2e/harness';
import { openRoute, waitForText } from '../../tests/e2e/screens';

const runs = Number(process.env.RUNS ?? 5);
const DEVICES = 20;

const description = (i: number) =>
  '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>' +
  `<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Bench Server ${i}</friendlyName>` +
  `<manufacturer>Bench</manufacturer><modelName>Fake</modelName><UDN>uuid:bench-${i}</UDN><serviceList></serviceList></device></root>`;

const oneRun = `async () => {
  const s = await window.__zelvicSources();
  s.libraries.clearLibraries();
  while (document.querySelectorAll('li[data-library-id]').length > 0) await new Promise((r) => requestAnimationFrame(r));
  const button = document.querySelector('button[aria-label="Discover Network"]');
  while (button.disabled) await new Promise((r) => setTimeout(r, 20));
  const t0 = performance.now();
  button.click();
  while (document.querySelectorAll('li[data-library-id]').length < ${DEVICES}) await new Promise((r) => requestAnimationFrame(r));
  const shown = performance.now() - t0;
  while (button.disabled) await new Promise((r) => requestAnimationFrame(r));
  return { shown, done: performance.now() - t0 };
}`;

test('discovery of 20 devices in the page', async () => {
  const server = createServer((req, res) => {
    const i = Number(/^\/(\d+)\.xml$/.exec(req.url ?? '')?.[1] ?? -1);
    if (i < 0 || i >= DEVICES) return void res.writeHead(404).end();
    res.writeHead(200, { 'content-type': 'text/xml' }).end(description(i));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const answerer = await startSsdpAnswerer(
    Array.from({ length: DEVICES }, (_, i) => ({ location: `http://127.0.0.1:${port}/${i}.xml`, usn: `uuid:bench-${i}` }))
  );
  const app = await startApp();
  try {
    await waitForPage(app.browser);
    await openRoute(app.browser, '/app/libraries');
    await waitForText(app.browser, 'No DLNA servers found.');
    const out: { shown: number; done: number }[] = [];
    for (let run = 0; run <= runs; run++) {
      const r = await runInPage<{ shown: number; done: number }>(app.browser, oneRun);
      if (run > 0) out.push(r); // the first run warms up
    }
    writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify(out));
  } finally {
    await app.stop();
    await answerer.stop();
    server.close();
  }
});
