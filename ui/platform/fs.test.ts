import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import { BaseDirectory, exists, mkdir, readFile, readFileRange, readTextFile, writeFile, writeTextFile } from './fs';

const bytesReply = (bytes: Uint8Array, headers: Record<string, string> = {}) =>
  new Response(bytes as Uint8Array<ArrayBuffer>, { headers: { 'Content-Type': 'application/octet-stream', ...headers } });

afterEach(removeFakeHost);

describe('file reads over the binary path', () => {
  it('a range read answers its bytes and the whole size', async () => {
    const calls = installFakeHost(() => bytesReply(new Uint8Array([5, 6, 7]), { 'Zelvic-File-Size': '52428800' }));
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
    installFakeHost(() => bytesReply(new TextEncoder().encode('Città ♪ "x"')));
    await expect(readTextFile('exports/database.json', { baseDir: BaseDirectory.AppLocalData })).resolves.toBe(
      'Città ♪ "x"'
    );
  });

  it('host failures reject with the bare text', async () => {
    installFakeHost(() => {
      throw 'forbidden path: /etc/passwd';
    });
    await expect(readFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd');
    await expect(writeFile('/etc/passwd', new Uint8Array([1]))).rejects.toBe('forbidden path: /etc/passwd');
  });
});

describe('file writes', () => {
  it('send exactly the bytes of the view, with mode and append', async () => {
    const calls = installFakeHost(() => null);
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
    const calls = installFakeHost((seen) => (seen.cmd === 'plugin:fs|exists' ? true : null));
    await expect(exists('/music', {})).resolves.toBe(true);
    await mkdir('covers', { baseDir: BaseDirectory.AppLocalData, recursive: true });
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:fs|exists', { path: '/music' }],
      ['plugin:fs|mkdir', { path: 'covers', baseDir: BaseDirectory.AppLocalData, recursive: true }]
    ]);
  });
});
