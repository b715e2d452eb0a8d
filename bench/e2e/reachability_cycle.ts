// In the real web view, inside the run's network namespace: 50 media-server libraries on
// loopback addresses, 25 that answer, 13 whose port refuses and 12 that accept and never answer,
// checked for a minute the way the frame does it (a 5 s timer). Records each cycle's time, how
// many ticks found a cycle still running, the requests in flight in the page, the connections
// held open at the silent peers, and the program's open files before and after.
// Writes the runs as JSON to ZELVIC_BENCH_OUT.
import { readdirSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, type Server as HttpServer } from 'node:http';
import { createServer as createTcpServer, type Server as TcpServer, type Socket } from 'node:net';
import { requirePrivateNetwork } from '../../ui/network/upnp/testing/rig';
import { pidsOfProgram } from '../../tests/e2e/downloadsPage';
import { startApp, waitForPage } from '../../tests/e2e/harness';

const runs = Number(process.env.RUNS ?? 1);
const DURATION_MS = Number(process.env.ZELVIC_BENCH_SECONDS ?? 60) * 1000;
const PORT = 8200;
const ANSWERING = 25;
const REFUSING = 13;
const STALLING = 12;

interface Peers {
  libraries: Record<string, unknown>[];
  openStalled(): number;
  peakStalled: number;
  acceptedStalled: number;
  close(): Promise<void>;
}

async function listen(server: HttpServer | TcpServer, host: string): Promise<void> {
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(PORT, host, () => resolve());
  });
}

async function startPeers(): Promise<Peers> {
  const servers: (HttpServer | TcpServer)[] = [];
  const stalled = new Set<Socket>();
  const peers: Peers = {
    libraries: [],
    openStalled: () => stalled.size,
    peakStalled: 0,
    acceptedStalled: 0,
    async close() {
      for (const socket of stalled) socket.destroy();
      await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))));
    }
  };
  const library = (kind: string, i: number, ip: string) =>
    peers.libraries.push({ libraryId: `uuid:${kind}-${i}`, type: 'dlna', enabled: true, ip, friendlyName: `${kind} ${i}` });
  for (let i = 1; i <= ANSWERING; i++) {
    const server = createHttpServer((_req, res) => res.end());
    await listen(server, `127.0.1.${i}`);
    servers.push(server);
    library('answering', i, `127.0.1.${i}`);
  }
  for (let i = 1; i <= REFUSING; i++) library('refusing', i, `127.0.2.${i}`);
  for (let i = 1; i <= STALLING; i++) {
    const server = createTcpServer((socket) => {
      peers.acceptedStalled++;
      stalled.add(socket);
      peers.peakStalled = Math.max(peers.peakStalled, stalled.size);
      socket.on('close', () => stalled.delete(socket));
      socket.on('error', () => {});
      socket.resume(); // reads the request, answers nothing
    });
    await listen(server, `127.0.3.${i}`);
    servers.push(server);
    library('stalling', i, `127.0.3.${i}`);
  }
  // Interleaved, so each cycle meets the three kinds throughout.
  peers.libraries.sort((a, b) => String(a.libraryId).split('-')[1].localeCompare(String(b.libraryId).split('-')[1], undefined, { numeric: true }));
  return peers;
}

const openFiles = (pid: number) => readdirSync(`/proc/${pid}/fd`).length;

// The frame's timer, in a page without the frame (so nothing else checks): every 5 s a call;
// a call that meets a running cycle joins it instead of starting one.
const checkForAMinute = (libraries: Record<string, unknown>[]) => `async () => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  const s = await window.__zelvicSources();
  for (const library of ${JSON.stringify(libraries)}) s.libraries.addLibrary(library);

  const handler = window.webkit.messageHandlers.zelvic;
  const post = handler.postMessage.bind(handler);
  let inFlight = 0, maxInFlight = 0, requests = 0;
  handler.postMessage = (message) => {
    const answer = post(message);
    if (message.cmd === 'plugin:http|fetch_send') {
      requests++;
      maxInFlight = Math.max(maxInFlight, ++inFlight);
      answer.then(() => inFlight--, () => inFlight--);
    }
    return answer;
  };

  const cycles = [];
  let ticks = 0, joined = 0, current;
  const tick = () => {
    ticks++;
    const started = performance.now();
    const cycle = s.reachability.checkAllLibraries();
    if (cycle === current) { joined++; return; }
    current = cycle;
    cycle.then(() => cycles.push(performance.now() - started));
  };
  const t0 = performance.now();
  tick();
  const timer = setInterval(tick, 5000);
  await new Promise((r) => setTimeout(r, ${DURATION_MS}));
  clearInterval(timer);
  await current;
  const reachable = s.libraries.listLibraries().filter((l) => l.lanAvailable === true).length;
  return { cycles, ticks, joined, maxInFlight, requests, reachable, elapsedMs: performance.now() - t0 };
}`;

/** Runs `body` in the page and polls for its outcome, which takes longer than one driver request may. */
async function runLong<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  await browser.execute((source: string) => {
    const w = window as unknown as { __benchOutcome?: unknown };
    w.__benchOutcome = undefined;
    // eslint-disable-next-line no-new-func
    (new Function(`return (${source})()`)() as Promise<unknown>).then(
      (value) => (w.__benchOutcome = { value }),
      (e: unknown) => (w.__benchOutcome = { failure: String(e) })
    );
  }, body);
  for (;;) {
    const outcome = (await browser.execute(() => (window as unknown as { __benchOutcome?: unknown }).__benchOutcome)) as { value?: T; failure?: string } | undefined;
    if (outcome?.failure) throw new Error(outcome.failure);
    if (outcome?.value) return outcome.value;
    await new Promise((r) => setTimeout(r, 500));
  }
}

test('reachability cycles over 50 media servers, half of them silent', async () => {
  requirePrivateNetwork();
  const out: Record<string, unknown>[] = [];
  for (let i = 0; i < runs; i++) {
    const peers = await startPeers();
    const app = await startApp();
    try {
      await waitForPage(app.browser);
      await app.browser.execute(() => (location.href = '/chat'));
      await app.browser.waitUntil(
        () => app.browser.execute(() => location.pathname === '/chat' && document.readyState === 'complete' && '__zelvicSources' in window),
        { timeout: 20000, interval: 100, timeoutMsg: 'the page outside the frame did not load' }
      );
      const [pid] = pidsOfProgram(app.home);
      const filesBefore = openFiles(pid);
      let peakOpen = 0;
      const sampler = setInterval(() => (peakOpen = Math.max(peakOpen, peers.openStalled())), 20);
      const result = await runLong<Record<string, unknown>>(app.browser, checkForAMinute(peers.libraries));
      clearInterval(sampler);
      out.push({ ...result, peakStalledOpen: Math.max(peakOpen, peers.peakStalled), stalledOpenAfter: peers.openStalled(), acceptedStalled: peers.acceptedStalled, filesBefore, filesAfter: openFiles(pid) });
    } finally {
      await app.stop();
      await peers.close();
    }
  }
  writeFileSync(process.env.ZELVIC_BENCH_OUT ?? '/dev/stdout', JSON.stringify({ answering: ANSWERING, refusing: REFUSING, stalling: STALLING, durationMs: DURATION_MS, runs: out }));
});
