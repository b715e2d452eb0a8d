import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BaseDirectory, exists, mkdir, readFile, readFileRange, readTextFile, writeFile, writeTextFile } from './fs';

interface Seen {
  cmd: string;
  args: Record<string, unknown>;
  body?: Uint8Array;
}

// A host that answers the binary path (fetch to /__ipc/<cmd>) and the message handler.
function fakeHost(answer: (seen: Seen) => Response | unknown) {
  const calls: Seen[] = [];
  const g = globalThis as Record<string, unknown>;
  g.__ZELVIC_IPC__ = { key: 'k' };
  g.webkit = {
    messageHandlers: {
      zelvic: {
        postMessage: async (m: { cmd: string; args: Record<string, unknown> }) => {
          calls.push({ cmd: m.cmd, args: m.args });
          return answer(calls[calls.length - 1]);
        }
      }
    }
  };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const seen: Seen = {
      cmd: decodeURIComponent(url.replace('/__ipc/', '')),
      args: JSON.parse(decodeURIComponent(headers['Zelvic-Args'])),
      body: new Uint8Array(init.body as ArrayBuffer)
    };
    calls.push(seen);
    return answer(seen) as Response;
  });
  return calls;
}

const bytesReply = (bytes: Uint8Array, headers: Record<string, string> = {}) =>
  new Response(bytes as Uint8Array<ArrayBuffer>, { headers: { 'Content-Type': 'application/octet-stream', ...headers } });
const failure = (text: string) => new Response(text, { status: 400, headers: { 'Content-Type': 'text/plain' } });

beforeEach(() => vi.unstubAllGlobals());
afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.__ZELVIC_IPC__;
  delete g.webkit;
  vi.unstubAllGlobals();
});

describe('file reads over the binary path', () => {
  it('a range read answers its bytes and the whole size', async () => {
    const calls = fakeHost(() => bytesReply(new Uint8Array([5, 6, 7]), { 'Zelvic-File-Size': '52428800' }));
    const range = await readFileRange('tracks/t1', 1000, 3, { baseDir: BaseDirectory.AppLocalData });
    expect(Array.from(range.bytes)).toEqual([5, 6, 7]);
    expect(range.size).toBe(52428800);
    expect(calls[0]).toMatchObject({
      cmd: 'plugin:fs|read_file',
      args: { path: 'tracks/t1', baseDir: BaseDirectory.AppLocalData, offset: 1000, length: 3 }
    });
    await readFile('/m/a.flac');
    expect(calls[1].args).toEqual({ path: '/m/a.flac' });
  });

  it('text is decoded as UTF-8', async () => {
    fakeHost(() => bytesReply(new TextEncoder().encode('Città ♪ "x"')));
    await expect(readTextFile('exports/database.json', { baseDir: BaseDirectory.AppLocalData })).resolves.toBe(
      'Città ♪ "x"'
    );
  });

  it('host failures reject with the bare text', async () => {
    fakeHost(() => failure('forbidden path: /etc/passwd'));
    await expect(readFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd');
    await expect(writeFile('/etc/passwd', new Uint8Array([1]))).rejects.toBe('forbidden path: /etc/passwd');
  });
});

describe('file writes', () => {
  it('send exactly the bytes of the view, with mode and append', async () => {
    const calls = fakeHost(() => new Response('null', { headers: { 'Content-Type': 'application/json' } }));
    const whole = new Uint8Array([0, 1, 2, 3, 4, 5]);
    await writeFile('covers/a.png', whole.subarray(2, 5), { baseDir: BaseDirectory.AppLocalData, append: true });
    expect(Array.from(calls[0].body!)).toEqual([2, 3, 4]);
    expect(calls[0].args).toEqual({ path: 'covers/a.png', baseDir: BaseDirectory.AppLocalData, append: true });
    await writeTextFile('exports/backup/database.json', '{"é":1}', { mode: 0o600 });
    expect(calls[1].cmd).toBe('plugin:fs|write_text_file');
    expect(calls[1].args).toEqual({ path: 'exports/backup/database.json', mode: 384 });
    expect(new TextDecoder().decode(calls[1].body)).toBe('{"é":1}');
  });
});

describe('small operations', () => {
  it('go through the message handler', async () => {
    const calls = fakeHost((seen) => (seen.cmd === 'plugin:fs|exists' ? true : null));
    await expect(exists('/music', {})).resolves.toBe(true);
    await mkdir('covers', { baseDir: BaseDirectory.AppLocalData, recursive: true });
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:fs|exists', { path: '/music' }],
      ['plugin:fs|mkdir', { path: 'covers', baseDir: BaseDirectory.AppLocalData, recursive: true }]
    ]);
  });
});
