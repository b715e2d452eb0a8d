// Helpers for tests against real devices from Debian: they run only inside the private network
// namespace of scripts/run-web-tests, on loopback addresses, and fail loudly when a device does not start.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { createReadStream, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { networkInterfaces, tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** Refuses to go on unless every network address here is a loopback address, so nothing a device announces can leave. */
export function requirePrivateNetwork(): void {
  const outside = Object.entries(networkInterfaces()).flatMap(([name, addresses]) =>
    (addresses ?? []).filter((a) => !a.address.startsWith('127.') && a.address !== '::1').map((a) => `${name} ${a.address}`)
  );
  if (process.env.ZELVIC_IN_NETNS !== '1' || outside.length > 0) {
    throw new Error(
      `Device tests run only inside the private network namespace of scripts/run-web-tests (ZELVIC_IN_NETNS=${process.env.ZELVIC_IN_NETNS ?? ''}; ` +
        `addresses off loopback: ${outside.join(', ') || 'none'})`
    );
  }
}

/**
 * libupnp refuses the loopback interface, so renderers built on it get an empty bridge holding a
 * second loopback address: still nothing but this host can reach it.
 */
export const BRIDGE = { name: 'zupnp0', address: '127.0.0.2' };

export async function ensureLoopbackBridge(): Promise<void> {
  const ip = (...args: string[]) => run('ip', args);
  const exists = await ip('link', 'show', BRIDGE.name).then(
    () => true,
    () => false
  );
  if (!exists) {
    await ip('link', 'add', BRIDGE.name, 'type', 'bridge').catch((error: { stderr?: string }) => {
      if (!String(error.stderr).includes('File exists')) throw error;
    });
    await ip('link', 'set', BRIDGE.name, 'addrgenmode', 'none');
  }
  const { stdout } = await ip('-4', 'addr', 'show', 'dev', BRIDGE.name);
  if (!stdout.includes(`${BRIDGE.address}/`)) await ip('addr', 'add', `${BRIDGE.address}/32`, 'dev', BRIDGE.name);
  await ip('link', 'set', BRIDGE.name, 'up');
}

/** A port nothing listens on right now. */
export async function freePort(host = '127.0.0.1'): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, host, resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export function tempDir(prefix: string): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), `zelvic-${prefix}-`));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** Polls until check answers true; fails with what was awaited and the device's output. */
export interface WaitOptions {
  timeout?: number;
  interval?: number;
  /** What to show when the wait fails: the device's output. */
  log?: () => string;
}

export async function waitFor(what: string, check: () => Promise<boolean> | boolean, { timeout = 10000, interval = 50, log = () => '' }: WaitOptions = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await Promise.resolve(check()).catch(() => false)) return;
    if (Date.now() > end) throw new Error(`${what}: not ready after ${timeout} ms\n${log()}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export interface Device {
  child: ChildProcess;
  output(): string;
  stop(): Promise<void>;
}

/** Starts a device program; its output is kept for failure messages, and an early exit fails the wait for it. */
export function startProgram(command: string, args: string[]): Device {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const keep = (chunk: Buffer) => {
    output = (output + chunk.toString()).slice(-20000);
  };
  child.stdout!.on('data', keep);
  child.stderr!.on('data', keep);
  child.on('error', (error) => keep(Buffer.from(`\n${command}: ${error.message}\n`)));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  // A test run that ends abruptly must not leave devices behind.
  const orphan = () => child.kill('SIGKILL');
  process.once('exit', orphan);
  void exited.then(() => process.off('exit', orphan));
  return {
    child,
    output: () => `${command} ${child.exitCode === null ? 'running' : `exited with ${child.exitCode}`}:\n${output}`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(killer);
    }
  };
}

export interface TrackTags {
  title: string;
  artist: string;
  album: string;
  track: number;
  seconds?: number;
}

/** A small tagged FLAC file made by ffmpeg: a tone of the given length, mono at 8 kHz. */
export async function makeFlac(path: string, tags: TrackTags): Promise<void> {
  const { title, artist, album, track, seconds = 1 } = tags;
  await run('ffmpeg', [
    '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-ac', '1', '-ar', '8000',
    '-metadata', `title=${title}`, '-metadata', `artist=${artist}`, '-metadata', `album=${album}`, '-metadata', `track=${track}`,
    path
  ]);
}

const TYPES: Record<string, string> = { '.flac': 'audio/flac', '.mp3': 'audio/mpeg', '.wav': 'audio/wav' };

/** Serves the files of a folder on loopback, with byte ranges, as renderers fetch their tracks. */
export async function serveFiles(folder: string): Promise<{ url(name: string): string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url ?? '/', 'http://files').pathname.slice(1));
    const path = join(folder, name);
    if (name.includes('/') || name.includes('..')) return void res.writeHead(404).end();
    let size: number;
    try {
      size = statSync(path).size;
    } catch {
      return void res.writeHead(404).end();
    }
    const type = TYPES[extname(name)] ?? 'application/octet-stream';
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
      const end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      if (start >= size || start > end) return void res.writeHead(416, { 'content-range': `bytes */${size}` }).end();
      res.writeHead(206, { 'content-type': type, 'accept-ranges': 'bytes', 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': end - start + 1 });
      if (req.method === 'HEAD') return void res.end();
      return void createReadStream(path, { start, end }).pipe(res);
    }
    res.writeHead(200, { 'content-type': type, 'accept-ranges': 'bytes', 'content-length': size });
    if (req.method === 'HEAD') return void res.end();
    createReadStream(path).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: (name) => `http://127.0.0.1:${port}/${encodeURIComponent(name)}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}

export function readText(path: string): string {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}
