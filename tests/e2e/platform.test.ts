// The access check, the file scope and the file and HTTP plugins in the real web view, spoken
// to as the page's wrappers speak to them (message handler and binary path).
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForPage, type App } from './harness';
import { installBridgeCalls } from './platformPage';

const APP_LOCAL_DATA = 2;

let app: App;
let server: Server;
let base = '';
let held: ServerResponse | undefined; // the /stream body waiting for /release
const sockets = new Set<Socket>();

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url === '/stream') {
      // The rest of the body exists only once the page has read the first part and asked for it.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'X-Test': 'yes' });
      res.write(Buffer.alloc(70000, 1));
      held = res;
      return;
    }
    if (req.url === '/release') {
      held?.end(Buffer.alloc(30000, 2));
      held = undefined;
      res.writeHead(200);
      return res.end('released');
    }
    if (req.url === '/to-file') {
      res.writeHead(302, { Location: 'file:///etc/passwd' });
      return res.end();
    }
    res.writeHead(404);
    res.end();
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  app = await startApp();
  await waitForPage(app.browser);
  await runInPage(app.browser, installBridgeCalls);
});

afterAll(async () => {
  await app?.stop();
  for (const s of sockets) s.destroy();
  await new Promise((r) => server?.close(r));
});

describe('the access check', () => {
  it('lets granted names through and refuses the rest with the host texts', async () => {
    const cases: [string, Record<string, unknown>, { ok: boolean; failure?: string }][] = [
      ['get_launch_args', {}, { ok: true }],
      ['Play', {}, { ok: false, failure: 'Command Play not allowed by ACL' }],
      ['ping', {}, { ok: false, failure: 'Command ping not found' }],
      ['start_zelvic_server_scan', {}, { ok: false, failure: 'Command start_zelvic_server_scan not allowed by ACL' }],
      ['plugin:exoplayer|play', {}, { ok: false, failure: 'Command plugin:exoplayer|play not allowed by ACL' }],
      ['plugin:shell|kill', { pid: 1 }, { ok: false, failure: 'Command plugin:shell|kill not allowed by ACL' }],
      ['plugin:fs|scope-app-index', {}, { ok: false, failure: 'Command scope-app-index not found' }],
      ['plugin:deep-link|is_registered', { protocol: 'zelvic' }, { ok: true }],
      ['plugin:path|join', { paths: ['/a', 'b'] }, { ok: true }]
    ];
    for (const [cmd, args, expected] of cases) {
      const r = await invokeInPage(app.browser, cmd, args);
      expect({ cmd, ok: r.ok, failure: r.ok ? undefined : r.failure }).toEqual({ cmd, ...expected });
    }
  });

  it('answers nothing to a call without the invoke key, on either path', async () => {
    const outcome = await runInPage(
      app.browser,
      `async () => {
        const handler = window.webkit.messageHandlers.zelvic;
        const message = handler.postMessage({ key: 'wrong', cmd: 'plugin:fs|exists', args: { path: '/' } })
          .then(() => 'answered', () => 'rejected');
        const binary = await fetch('/__ipc/plugin%3Afs%7Cread_file', { method: 'POST', headers: { 'Zelvic-Args': '%7B%7D' }, body: new ArrayBuffer(0) });
        const timeout = new Promise((r) => setTimeout(() => r('no answer'), 1000));
        return { message: await Promise.race([message, timeout]), binary: binary.status };
      }`
    );
    expect(outcome).toEqual({ message: 'no answer', binary: 403 });
  });
});

describe('the file plugin', () => {
  it('refuses a path outside the scope with the path', async () => {
    const r = await runInPage(app.browser, `async () => window.__acl.binary('plugin:fs|read_file', { path: '/etc/hostname' })`);
    expect(r).toEqual({ status: 400, text: 'forbidden path: /etc/hostname' });
    const traversal = await runInPage(
      app.browser,
      `async () => window.__acl.binary('plugin:fs|read_file', { path: '../../../etc/hostname', baseDir: ${APP_LOCAL_DATA} })`
    );
    expect(traversal).toEqual({ status: 400, text: 'forbidden path: ../../../etc/hostname' });
  });

  it('writes a file that reads back byte for byte, with its mode', async () => {
    const made = await invokeInPage(app.browser, 'plugin:fs|mkdir', {
      path: 'exports/backup',
      baseDir: APP_LOCAL_DATA,
      recursive: true
    });
    expect(made).toEqual({ ok: true, value: null });
    const r = await runInPage<{ written: number; same: boolean; size: string; range: number[] }>(
      app.browser,
      `async () => {
        const bytes = new Uint8Array(3 * 1024 * 1024 + 17);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 12)) & 255;
        const w = await window.__acl.binary('plugin:fs|write_file', { path: 'exports/backup/blob.bin', baseDir: ${APP_LOCAL_DATA}, mode: 0o600 }, bytes);
        const back = await window.__acl.binaryBytes('plugin:fs|read_file', { path: 'exports/backup/blob.bin', baseDir: ${APP_LOCAL_DATA} });
        let same = back.bytes.length === bytes.length;
        for (let i = 0; same && i < bytes.length; i++) same = back.bytes[i] === bytes[i];
        const part = await window.__acl.binaryBytes('plugin:fs|read_file', { path: 'exports/backup/blob.bin', baseDir: ${APP_LOCAL_DATA}, offset: 1000, length: 4 });
        return { written: w.status, same, size: part.size, range: Array.from(part.bytes) };
      }`
    );
    const expectedRange = [1000, 1001, 1002, 1003].map((i) => (i * 31 + (i >> 12)) & 255);
    expect(r).toEqual({ written: 200, same: true, size: String(3 * 1024 * 1024 + 17), range: expectedRange });
    const file = join(app.dataDir, 'exports/backup/blob.bin');
    expect(statSync(file).mode & 0o777).toBe(0o600);
    expect(readFileSync(file).length).toBe(3 * 1024 * 1024 + 17);
  });

  it('reads a granted music folder and nothing else, and never writes there', async () => {
    const music = join(app.home, 'Music/Album');
    mkdirSync(music, { recursive: true });
    writeFileSync(join(music, 'a.flac'), 'fLaC-bytes');
    const read = () => invokeInPage<boolean>(app.browser, 'plugin:fs|exists', { path: join(music, 'a.flac') });
    expect(await read()).toEqual({ ok: false, failure: `forbidden path: ${join(music, 'a.flac')}` });
    expect(await invokeInPage(app.browser, 'allow_folder', { path: join(app.home, 'Music') })).toEqual({ ok: true, value: null });
    expect(await read()).toEqual({ ok: true, value: true });
    const text = await runInPage(app.browser, `async () => window.__acl.binary('plugin:fs|read_text_file', { path: ${JSON.stringify(join(music, 'a.flac'))} })`);
    expect(text).toEqual({ status: 200, text: 'fLaC-bytes' });
    const write = await runInPage(
      app.browser,
      `async () => window.__acl.binary('plugin:fs|write_file', { path: ${JSON.stringify(join(music, 'b.flac'))} }, new Uint8Array([1]))`
    );
    expect(write).toEqual({ status: 400, text: `forbidden path: ${join(music, 'b.flac')}` });
    expect(await invokeInPage(app.browser, 'allow_folder', { path: '/' })).toEqual({ ok: false, failure: 'forbidden path: /' });
  });

  it('carries 50 MB from a file to the page over the binary path', async () => {
    const bytes = randomBytes(50 * 1024 * 1024);
    mkdirSync(join(app.dataDir, 'tracks'), { recursive: true });
    writeFileSync(join(app.dataDir, 'tracks/big'), bytes);
    const digest = createHash('sha256').update(bytes).digest('hex');
    const r = await runInPage<{ length: number; digest: string }>(
      app.browser,
      `async () => {
        const back = await window.__acl.binaryBytes('plugin:fs|read_file', { path: 'tracks/big', baseDir: ${APP_LOCAL_DATA} });
        const hash = await crypto.subtle.digest('SHA-256', back.bytes);
        return { length: back.bytes.length, digest: Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join('') };
      }`
    );
    expect(r).toEqual({ length: bytes.length, digest });
  });
});

describe('the HTTP plugin', () => {
  it('streams a loopback body to the page piece by piece', async () => {
    const r = await runInPage<{ status: number; header: string | null; pieces: { size: number; at: number }[]; total: number; sum: number; beforeRelease: number }>(
      app.browser,
      `async () => {
        const rid = (await window.__acl.binaryJson('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(base + '/stream')}, headers: [], connectTimeout: 2000 })).json;
        const head = await window.__acl.invoke('plugin:http|fetch_send', { rid });
        const start = performance.now();
        const pieces = [];
        let total = 0, sum = 0, beforeRelease = -1;
        for (;;) {
          if (total === 70000 && beforeRelease < 0) {
            beforeRelease = pieces.length;
            const release = (await window.__acl.binaryJson('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(base + '/release')}, headers: [], connectTimeout: 2000 })).json;
            await window.__acl.invoke('plugin:http|fetch_send', { rid: release });
            while ((await window.__acl.binaryBytes('plugin:http|fetch_read_body', { rid: release })).json !== null);
          }
          const piece = await window.__acl.binaryBytes('plugin:http|fetch_read_body', { rid });
          if (piece.json === null) break;
          pieces.push({ size: piece.bytes.length, at: performance.now() - start });
          total += piece.bytes.length;
          for (const b of piece.bytes) sum += b;
        }
        const header = head.headers.find(([name]) => name.toLowerCase() === 'x-test');
        return { status: head.status, header: header ? header[1] : null, pieces, total, sum, beforeRelease };
      }`
    );
    expect(r.status).toBe(200);
    expect(r.header).toBe('yes');
    expect(r.total).toBe(100000);
    expect(r.sum).toBe(70000 + 60000);
    // The first part was in the page, piece by piece, while the server still held back the rest.
    expect(r.beforeRelease).toBeGreaterThan(0);
    expect(r.pieces.length).toBeGreaterThan(r.beforeRelease);
  });

  it('refuses a redirect into another scheme and a denied address', async () => {
    const redirect = await runInPage(
      app.browser,
      `async () => {
        const rid = (await window.__acl.binaryJson('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(base + '/to-file')}, headers: [] })).json;
        try { await window.__acl.invoke('plugin:http|fetch_send', { rid }); return 'sent'; } catch (e) { return e.message; }
      }`
    );
    expect(redirect).toBe('url not allowed on the configured scope: file:///etc/passwd');
    const denied = await runInPage(
      app.browser,
      `async () => window.__acl.binary('plugin:http|fetch', { method: 'GET', url: 'https://example.org/zelvic-denied', headers: [] })`
    );
    expect(denied).toEqual({ status: 400, text: 'url not allowed on the configured scope: https://example.org/zelvic-denied' });
  });
});
