// The page's HTTP helper through the host's HTTP plugin, against a loopback server of the test.
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInPage, startApp, waitForPage, type App } from './harness';

let app: App;
let server: Server;
let base = '';
let closedPort = 0;
const sockets = new Set<Socket>();

function send(res: ServerResponse, status: number, type: string | undefined, body: string) {
  res.writeHead(status, type ? { 'Content-Type': type } : {});
  res.end(body);
}

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      switch (req.url) {
        case '/json':
          return send(res, 200, 'application/json; charset=utf-8', '{"hello":"world","n":[1,2]}');
        case '/text':
          return send(res, 200, 'text/plain', 'plain words');
        case '/missing':
          return send(res, 404, 'application/json', '{"reason":"not here"}');
        case '/echo':
          return send(res, 201, 'application/json', JSON.stringify({ method: req.method, type: req.headers['content-type'], body }));
        case '/silent':
          return; // accepts and never answers
        default:
          return send(res, 500, 'text/plain', 'unexpected');
      }
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const spare = createServer();
  await new Promise<void>((r) => spare.listen(0, '127.0.0.1', r));
  closedPort = (spare.address() as AddressInfo).port;
  await new Promise((r) => spare.close(r));

  app = await startApp();
  await waitForPage(app.browser);
});

afterAll(async () => {
  await app?.stop();
  for (const s of sockets) s.destroy();
  await new Promise((r) => server?.close(r));
});

interface Outcome {
  ok: boolean;
  data?: unknown;
  status?: number;
  type?: string;
  name?: string;
  message?: string;
  code?: string;
  responseData?: unknown;
}

/** Runs one helper call in the page; `call` is an expression over `http` and `base`. */
function inPage(call: string): Promise<Outcome> {
  return runInPage<Outcome>(
    app.browser,
    `async () => {
      const { http } = await window.__zelvicShell();
      const base = ${JSON.stringify(base)};
      try {
        const r = await ${call};
        return { ok: true, data: r.data, status: r.status, type: r.headers ? r.headers['content-type'] : undefined };
      } catch (e) {
        return { ok: false, name: e.name, message: e.message, code: e.code, status: e.status, responseData: e.response ? e.response.data : undefined };
      }
    }`
  );
}

describe('the HTTP helper in the real web view', () => {
  it('reads JSON and text by their content type', async () => {
    expect(await inPage('http.httpGet(base + "/json")')).toEqual({
      ok: true,
      data: { hello: 'world', n: [1, 2] },
      status: 200,
      type: 'application/json; charset=utf-8'
    });
    expect(await inPage('http.httpGet(base + "/text")')).toMatchObject({ ok: true, data: 'plain words', status: 200 });
  });

  it('posts a JSON body with JSON headers', async () => {
    const r = await inPage('http.httpPost(base + "/echo", { a: [1, "b"] })');
    expect(r).toMatchObject({ ok: true, status: 201, data: { method: 'POST', type: 'application/json', body: '{"a":[1,"b"]}' } });
  });

  it('raises HttpError for 404 with the parsed body', async () => {
    expect(await inPage('http.httpGet(base + "/missing")')).toMatchObject({
      ok: false,
      name: 'HttpError',
      message: 'HTTP 404',
      responseData: { reason: 'not here' }
    });
  });

  it('codes a refused connection', async () => {
    const r = await inPage(`http.httpGet("http://127.0.0.1:${closedPort}/")`);
    expect(r).toMatchObject({ ok: false, name: 'Error', code: 'ECONNREFUSED' });
  });

  it('ends a server that accepts and never answers as a time-out', async () => {
    const r = await inPage('http.httpGet(base + "/silent", { requestTimeout: 1500 })');
    expect(r).toMatchObject({ ok: false, code: 'ETIMEDOUT' });
    const clear = await inPage('http.httpGet(base + "/silent", { requestTimeout: 1500, clarifyTimeoutError: true })');
    expect(clear).toMatchObject({ ok: false, name: 'TimeoutError', message: 'Request timeout', code: 'TIMEOUT', status: 499 });
  });

  it('probes with HEAD and never fails', async () => {
    const ping = (path: string) =>
      runInPage<boolean>(app.browser, `async () => (await window.__zelvicShell()).http.pingUrl(${JSON.stringify(base + path)}, { timeout: 1000 })`);
    expect(await ping('/json')).toBe(true);
    expect(await ping('/missing')).toBe(false);
    expect(
      await runInPage<boolean>(app.browser, `async () => (await window.__zelvicShell()).http.pingUrl("http://127.0.0.1:${closedPort}/", { timeout: 500 })`)
    ).toBe(false);
  });
});
