// Helpers for the playback end-to-end tests and the playback benchmark: the page's playback
// modules, a file sink for ALSA, the samples it wrote and reference decodes to compare them with.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runInPage } from './harness';

/**
 * Runs `body` in the page with `p` bound to the playback modules, `s` to the library-source
 * modules and `d` to the database modules (all exposed under automation): `async (p, s, d) =>
 * ...` as source text.
 */
export function withPlayback<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  return runInPage<T>(
    browser,
    `async () => {
      const ready = () => window.__zelvicPlayback && window.__zelvicSources && window.__zelvicDatabase;
      for (let i = 0; i < 200 && !ready(); i++) await new Promise((r) => setTimeout(r, 50));
      if (!ready()) throw new Error('playback modules not exposed');
      const [p, s, d] = await Promise.all([window.__zelvicPlayback(), window.__zelvicSources(), window.__zelvicDatabase()]);
      return (${body})(p, s, d);
    }`
  );
}

/** ALSA's default device as a file of raw 32-bit floats (stereo, 44.1 kHz); answers its config. */
export function fileSink(dir: string, name: string): { config: string; output: string } {
  const output = join(dir, `${name}.raw`);
  const config = join(dir, `${name}.asoundrc`);
  writeFileSync(config, `pcm.!default { type file slave { pcm { type null } } file "${output}" format "raw" }\n`);
  return { config, output };
}

export function samplesWritten(path: string): number {
  return existsSync(path) ? Math.floor(statSync(path).size / 4) : 0;
}

export function readSamples(path: string): Float32Array {
  const bytes = readFileSync(path);
  return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.byteLength / 4));
}

/** What ffmpeg's own decoder makes of a file, in the device format. */
export function referenceDecode(file: string): Float32Array {
  const bytes = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', file, '-f', 'f32le', '-ac', '2', '-ar', '44100', '-'], { maxBuffer: 1 << 30 });
  return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.byteLength / 4));
}

export const FRAME = 2;
export const RATE = 44100;
const EPSILON = 1e-5;

/** Whether `out` from `at` holds `ref` from `from` for `count` samples, each times `gain`. */
export function matches(out: Float32Array, at: number, ref: Float32Array, from: number, count: number, gain = 1): boolean {
  if (at + count > out.length || from + count > ref.length) return false;
  for (let i = 0; i < count; i++) if (Math.abs(out[at + i] - ref[from + i] * gain) > EPSILON) return false;
  return true;
}

/** The first frame of `out` at or after `start` where `ref` from `from` begins (noise is unique). */
export function find(out: Float32Array, ref: Float32Array, from = 0, start = 0, count = 256): number {
  for (let at = start - (start % FRAME); at + count <= out.length; at += FRAME) {
    if (Math.abs(out[at] - ref[from]) <= EPSILON && matches(out, at, ref, from, count)) return at;
  }
  return -1;
}

/** Where in `ref` the samples of `out` at `at` come from, searched frame by frame. */
export function sourceOffset(out: Float32Array, at: number, ref: Float32Array, count = 256): number {
  for (let from = 0; from + count <= ref.length; from += FRAME) {
    if (Math.abs(out[at] - ref[from]) <= EPSILON && matches(out, at, ref, from, count)) return from;
  }
  return -1;
}

/**
 * A media server's item addresses on loopback: every media server is reached on port 8200 under
 * "/MediaItems/" (run only inside the private network namespace).
 */
export async function serveMediaItems(folder: string): Promise<{ close(): Promise<void> }> {
  const { createServer } = await import('node:http');
  const { createReadStream, statSync } = await import('node:fs');
  const server = createServer((req, res) => {
    const pathname = new URL(req.url ?? '/', 'http://media').pathname;
    // The reachability check probes the server's root.
    if (pathname === '/') return void res.writeHead(200, { 'content-length': 0 }).end();
    const name = decodeURIComponent(pathname.replace(/^\/MediaItems\//, ''));
    if (name.includes('/') || name.includes('..')) return void res.writeHead(404).end();
    const path = join(folder, name);
    let size: number;
    try {
      size = statSync(path).size;
    } catch {
      return void res.writeHead(404).end();
    }
    res.writeHead(200, { 'content-type': name.endsWith('.mp3') ? 'audio/mpeg' : 'audio/flac', 'content-length': size, 'accept-ranges': 'bytes' });
    if (req.method === 'HEAD') return void res.end();
    createReadStream(path).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(8200, '127.0.0.1', resolve));
  return {
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}

/** Waits until `what` holds, checking every 50 ms. */
export async function until(what: () => Promise<boolean> | boolean, timeout = 30000): Promise<void> {
  const start = Date.now();
  while (!(await what())) {
    if (Date.now() - start > timeout) throw new Error(`condition not met in ${timeout} ms: ${what.toString()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
