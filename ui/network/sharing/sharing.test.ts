// Starting and stopping a share against a fake host: the calls the card makes, in order, and
// what it takes from the server's answer.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));

import { MemoryStorage } from '../../database/testSupport';
import { installFakeHost, removeFakeHost, type HostCall } from '../../platform/fakeHost';
import { buildImportDeepLink, parseImportDeepLink } from '../importLink';
import { serveLibrary, stopSharing } from './sharing';

const BASE = '/home/u/.local/share/music.zelvic';
const URL_OF_SHARE = 'http://192.168.1.20:41235/download/db';

let calls: HostCall[];
let startReply: unknown;
let files: Set<string>;

function host(call: HostCall): unknown {
  switch (call.cmd) {
    case 'plugin:path|resolve_directory':
      return BASE;
    case 'plugin:fs|remove':
      if (!files.delete(String(call.args.path))) throw `failed to remove: ${call.args.path}`;
      return null;
    case 'plugin:fs|write_text_file':
      files.add(String(call.args.path));
      return null;
    case 'start_export_server':
      return startReply;
    default:
      return null;
  }
}

const steps = () =>
  calls
    .map((c) => (c.cmd.startsWith('plugin:fs') ? `${c.cmd} ${c.args.path}` : c.cmd))
    .filter((c) => !c.startsWith('plugin:path') && !c.startsWith('plugin:log'));

beforeEach(() => {
  (globalThis as { localStorage?: Storage }).localStorage = new MemoryStorage();
  files = new Set();
  startReply = JSON.stringify({ code: '0042', url: URL_OF_SHARE });
  calls = installFakeHost(host);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('sharing the library', () => {
  it('writes a fresh exchange file for its owner only and serves it, answering code, url and link', async () => {
    const share = await serveLibrary();
    expect(share).toEqual({
      code: '0042',
      url: URL_OF_SHARE,
      link: 'zelvic://import?src=http%3A%2F%2F192.168.1.20%3A41235%2Fdownload%2Fdb',
      folder: `${BASE}/exports`
    });
    expect(steps()).toEqual([
      'plugin:fs|remove exports/sync-database.json',
      'plugin:fs|write_text_file exports/sync-database.json',
      'start_export_server'
    ]);
    expect(calls.find((c) => c.cmd === 'plugin:fs|write_text_file')!.args.mode).toBe(0o600);
    expect(calls.find((c) => c.cmd === 'start_export_server')!.args).toEqual({ fullPath: `${BASE}/exports/sync-database.json` });
  });

  it('stops the server, then removes the served file; a missing file is no failure', async () => {
    files.add('exports/sync-database.json');
    await stopSharing();
    await stopSharing();
    expect(steps()).toEqual(['stop_export_server', 'plugin:fs|remove exports/sync-database.json', 'stop_export_server', 'plugin:fs|remove exports/sync-database.json']);
    expect(files.size).toBe(0);
  });

  it.each([
    ['a reply that is no JSON', 'oops', /JSON|Unexpected/],
    ['a reply without a code', JSON.stringify({ url: URL_OF_SHARE }), /Unexpected answer of start_export_server/]
  ])('fails on %s', async (_case, reply, message) => {
    startReply = reply;
    await expect(serveLibrary()).rejects.toThrow(message);
  });

  it('passes the failure text of the server on', async () => {
    installFakeHost((call) => {
      if (call.cmd === 'start_export_server') throw 'Address already in use (os error 98)';
      return host(call);
    });
    await expect(serveLibrary()).rejects.toThrow('Address already in use (os error 98)');
  });
});

describe('the import link', () => {
  it.each([URL_OF_SHARE, 'http://10.0.0.2:41235/download/db?x=a&b=c d'])('of %s gives the address back unchanged', (url) => {
    const link = buildImportDeepLink(url);
    expect(link).toMatch(/^zelvic:\/\/import\?src=[A-Za-z0-9%._\-!~*'()]+$/);
    expect(parseImportDeepLink(link)).toBe(url);
    expect(parseImportDeepLink(['zelvic://other', link])).toBe(url);
  });
});
