// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  renderer: 'local',
  /** Ping answers by URL; a missing URL does not answer. */
  servers: new Map<string, boolean>(),
  pings: [] as { url: string; timeout: number | undefined }[],
  holdPings: undefined as Promise<void> | undefined,
  folders: new Map<string, boolean | Error>(),
  offlineFiles: new Set<string>()
}));

vi.mock('../playback/rendererStore.svelte', () => ({ selectedRenderer: () => ({ id: 'r', friendlyName: 'R', href: host.renderer }) }));
vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => {} }));
vi.mock('../shell/analytics', () => ({ captureError: vi.fn(), captureEvent: vi.fn() }));
vi.mock(import('../platform/fs'), async (original) => ({
  ...(await original()),
  exists: vi.fn(async (path: string) => {
    const answer = host.folders.get(path) ?? false;
    if (answer instanceof Error) throw answer;
    return answer;
  })
}));
vi.mock(import('../shell/http'), async (original) => ({
  ...(await original()),
  pingUrl: vi.fn(async (url: string, { timeout }: { timeout?: number } = {}) => {
    host.pings.push({ url, timeout });
    await host.holdPings;
    return host.servers.get(url) ?? false;
  })
}));
vi.mock('../shell/appData', () => ({
  offlineTrackExists: async (trackId: string) => host.offlineFiles.has(trackId),
  getOfflineTrackHref: async (trackId: string) => `file:///data/tracks/${trackId}`
}));

import { libraryDb } from '../database/db';
import { captureError } from '../shell/analytics';
import { connectivity } from '../shell/connectivity';
import { addLibrary, getLibrary, reloadLibraries, updateLibrary, type LibraryRecord } from './libraries';
import {
  NO_MEDIA,
  checkAllLibraries,
  checkLibrary,
  isLibraryAvailable,
  isLibraryReachable,
  pingMediaServer,
  resolveHref
} from './reachability';

function setRawOffline(offline: boolean): void {
  window.dispatchEvent(new Event(offline ? 'offline' : 'online'));
}

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  host.renderer = 'local';
  host.servers.clear();
  host.pings.length = 0;
  host.holdPings = undefined;
  host.folders.clear();
  host.offlineFiles.clear();
  connectivity.override = undefined;
  setRawOffline(false);
  await libraryDb.open();
  await libraryDb.downloads.clear();
  vi.mocked(captureError).mockClear();
  for (const level of ['debug', 'log', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const server = (libraryId: string, extra: Partial<LibraryRecord> = {}) =>
  addLibrary({ libraryId, type: 'dlna', enabled: true, ip: '10.0.0.5', tailscaleIp: '100.64.0.5', ...extra }).library;
const folder = (libraryId: string, rootPath: string, extra: Partial<LibraryRecord> = {}) =>
  addLibrary({ libraryId, type: 'filesystem', enabled: true, rootPath, ...extra }).library;

describe('checkLibrary', () => {
  it('pings a media server on the LAN with 1000 ms, then its second address with 4000 ms, on port 8200', async () => {
    host.servers.set('http://10.0.0.5:8200', true);
    const library = server('s');
    expect(await checkLibrary(library)).toEqual({ friendlyName: undefined, type: 'dlna', lanAvailable: true, tailscaleAvailable: false });
    expect(host.pings).toEqual([
      { url: 'http://10.0.0.5:8200', timeout: 1000 },
      { url: 'http://100.64.0.5:8200', timeout: 4000 }
    ]);
    expect(getLibrary('s')).toMatchObject({ lanAvailable: true, tailscaleAvailable: false });
  });

  it('stores the LAN answer before the second ping ends', async () => {
    host.servers.set('http://10.0.0.5:8200', true);
    let release!: () => void;
    const library = server('s');
    const check = checkLibrary(library);
    host.holdPings = new Promise((r) => (release = r));
    await vi.waitFor(() => expect(host.pings).toHaveLength(2));
    expect(getLibrary('s').lanAvailable).toBe(true);
    expect(getLibrary('s').tailscaleAvailable).toBeUndefined();
    release();
    await check;
  });

  it('stores false for a missing second address without asking anything', async () => {
    host.servers.set('http://10.0.0.5:8200', true);
    await checkLibrary(server('s', { tailscaleIp: undefined }));
    expect(host.pings.map((p) => p.url)).toEqual(['http://10.0.0.5:8200']);
    expect(getLibrary('s').tailscaleAvailable).toBe(false);
  });

  it('with the web view offline sends nothing and turns media servers off; folders are still looked at', async () => {
    host.servers.set('http://10.0.0.5:8200', true);
    host.folders.set('/music', true);
    server('s', { lanAvailable: true, tailscaleAvailable: true });
    folder('f', '/music');
    setRawOffline(true);
    await checkAllLibraries();
    expect(host.pings).toEqual([]);
    expect(await pingMediaServer({ ip: '10.0.0.5' })).toBe(false);
    expect(getLibrary('s')).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
    expect(getLibrary('f').pathAvailable).toBe(true);
  });

  it('checks a folder by whether its root exists, and nothing for an SMB share', async () => {
    host.folders.set('/music', true);
    expect(await checkLibrary(folder('f', '/music'))).toEqual({ friendlyName: undefined, type: 'filesystem', pathAvailable: true });
    host.folders.set('/music', false);
    await checkLibrary(getLibrary('f'));
    expect(getLibrary('f').pathAvailable).toBe(false);
    const share = addLibrary({ libraryId: 'smb', type: 'smb', enabled: true, smbAvailable: true }).library;
    expect(await checkLibrary(share)).toBeUndefined();
    expect(getLibrary('smb').smbAvailable).toBe(true);
  });
});

describe('checkAllLibraries', () => {
  it('checks the enabled libraries in list order and never a disabled one', async () => {
    server('b', { ip: '10.0.0.2', tailscaleIp: undefined, importedAt: '2024-02-01 00:00' });
    server('a', { ip: '10.0.0.1', tailscaleIp: undefined, importedAt: '2024-01-01 00:00' });
    server('off', { ip: '10.0.0.3', tailscaleIp: undefined, enabled: false, lanAvailable: true });
    await checkAllLibraries();
    expect(host.pings.map((p) => p.url)).toEqual(['http://10.0.0.1:8200', 'http://10.0.0.2:8200']);
    expect(getLibrary('off').lanAvailable).toBe(true);
    expect(isLibraryAvailable('off')).toBe(false);
  });

  it('starts no second cycle while one runs', async () => {
    let release!: () => void;
    host.holdPings = new Promise((r) => (release = r));
    server('s', { tailscaleIp: undefined });
    const first = checkAllLibraries();
    const second = checkAllLibraries();
    await vi.waitFor(() => expect(host.pings).toHaveLength(1));
    release();
    await Promise.all([first, second]);
    expect(host.pings).toHaveLength(1);
    host.holdPings = undefined;
    await checkAllLibraries();
    expect(host.pings).toHaveLength(2);
  });

  it('turns a library whose check fails unreachable, reports it once per failure spell and goes on', async () => {
    host.folders.set('/gone', new Error('forbidden path: /gone'));
    host.servers.set('http://10.0.0.5:8200', true);
    folder('f', '/gone', { pathAvailable: true, importedAt: '2024-01-01 00:00' });
    server('s', { tailscaleIp: undefined, importedAt: '2024-02-01 00:00' });
    for (let i = 0; i < 3; i++) await checkAllLibraries();
    expect(getLibrary('f').pathAvailable).toBe(false);
    expect(getLibrary('s').lanAvailable).toBe(true);
    expect(captureError).toHaveBeenCalledTimes(1);
    expect(captureError).toHaveBeenCalledWith(new Error('forbidden path: /gone'), expect.objectContaining({ libraryId: 'f' }));

    host.folders.set('/gone', true);
    await checkAllLibraries();
    expect(getLibrary('f').pathAvailable).toBe(true);
    host.folders.set('/gone', new Error('forbidden path: /gone'));
    await checkAllLibraries();
    expect(captureError).toHaveBeenCalledTimes(2);
  });

  it('leaves alone a library deleted while it was being checked', async () => {
    let release!: () => void;
    host.holdPings = new Promise((r) => (release = r));
    server('s');
    const cycle = checkAllLibraries();
    await vi.waitFor(() => expect(host.pings).toHaveLength(1));
    localStorage.clear();
    reloadLibraries();
    release();
    await cycle;
    expect(captureError).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
  });
});

describe('isLibraryReachable', () => {
  it.each([
    ['a present folder', { type: 'filesystem', pathAvailable: true }, undefined, true],
    ['a present folder while forced offline', { type: 'filesystem', pathAvailable: true }, 'offline', true],
    ['a missing folder while forced online', { type: 'filesystem', pathAvailable: false }, 'online', false],
    ['a server on the LAN', { type: 'dlna', lanAvailable: true, tailscaleAvailable: false }, undefined, true],
    ['a server on its second address', { type: 'dlna', lanAvailable: false, tailscaleAvailable: true }, undefined, true],
    ['a server on the LAN while forced offline', { type: 'dlna', lanAvailable: true }, 'offline', false],
    ['a silent server', { type: 'dlna', lanAvailable: false, tailscaleAvailable: false }, undefined, false],
    ['an SMB share', { type: 'smb', smbAvailable: true }, undefined, true],
    ['an SMB share while forced offline', { type: 'smb', smbAvailable: true }, 'offline', false]
  ] as const)('%s: %s', (_name, record, override, reachable) => {
    addLibrary({ libraryId: 'l', enabled: true, ...record });
    connectivity.override = override;
    expect(isLibraryReachable('l')).toBe(reachable);
    expect(isLibraryAvailable('l')).toBe(reachable);
  });

  it('counts an unknown library as unreachable instead of failing', () => {
    expect(isLibraryReachable('deleted')).toBe(false);
    expect(isLibraryAvailable('deleted')).toBe(false);
  });

  it('keeps pinging while forced offline', async () => {
    host.servers.set('http://10.0.0.5:8200', true);
    server('s', { tailscaleIp: undefined });
    connectivity.override = 'offline';
    await checkAllLibraries();
    expect(getLibrary('s').lanAvailable).toBe(true);
    expect(isLibraryReachable('s')).toBe(false);
  });
});

describe('resolveHref', () => {
  type Reach = 'lan' | 'second' | 'both' | 'none' | 'present';
  const FLAGS: Record<string, Record<Reach, Partial<LibraryRecord>>> = {
    dlna: {
      lan: { lanAvailable: true, tailscaleAvailable: false },
      second: { lanAvailable: false, tailscaleAvailable: true },
      both: { lanAvailable: true, tailscaleAvailable: true },
      none: { lanAvailable: false, tailscaleAvailable: false },
      present: {}
    },
    filesystem: { present: { pathAvailable: true }, none: { pathAvailable: false }, lan: {}, second: {}, both: {} },
    smb: { present: { smbAvailable: true }, none: { smbAvailable: false }, lan: {}, second: {}, both: {} }
  };
  const SOURCE: Record<string, string> = { dlna: '23 a.flac', filesystem: '/music/A b/01.flac', smb: 'Album/01 a.flac' };
  const OFFLINE = 'file:///data/tracks/t1';
  const LAN = 'http://10.0.0.5:8200/MediaItems/23%20a.flac';
  const SECOND = 'http://100.64.0.5:8200/MediaItems/23%20a.flac';
  const FILE = 'file:///music/A b/01.flac';
  const SMB = 'http://127.0.0.1:41236/smb/l%3A1/Album/01%20a.flac';

  it.each<[type: string, reach: Reach, renderer: 'local' | 'network', downloaded: boolean, expected: string]>([
    ['dlna', 'lan', 'local', false, LAN],
    ['dlna', 'lan', 'network', false, LAN],
    ['dlna', 'second', 'local', false, SECOND],
    ['dlna', 'second', 'network', false, SECOND],
    ['dlna', 'both', 'local', false, LAN],
    ['dlna', 'none', 'local', false, NO_MEDIA],
    ['dlna', 'none', 'network', false, NO_MEDIA],
    ['dlna', 'lan', 'local', true, OFFLINE],
    ['dlna', 'lan', 'network', true, LAN],
    ['dlna', 'none', 'local', true, OFFLINE],
    ['dlna', 'none', 'network', true, NO_MEDIA],
    ['filesystem', 'present', 'local', false, FILE],
    ['filesystem', 'present', 'network', false, NO_MEDIA],
    ['filesystem', 'none', 'local', false, NO_MEDIA],
    ['filesystem', 'none', 'network', false, NO_MEDIA],
    ['filesystem', 'none', 'local', true, OFFLINE],
    ['filesystem', 'present', 'network', true, NO_MEDIA],
    ['smb', 'present', 'local', false, SMB],
    ['smb', 'present', 'network', false, SMB],
    ['smb', 'none', 'local', false, NO_MEDIA],
    ['smb', 'none', 'local', true, OFFLINE],
    ['smb', 'present', 'network', true, SMB]
  ])('%s library, reachable %s, %s renderer, downloaded %s: %s', async (type, reach, renderer, downloaded, expected) => {
    addLibrary({ libraryId: 'l:1', type: type as LibraryRecord['type'], enabled: true, ip: '10.0.0.5', tailscaleIp: '100.64.0.5', ...FLAGS[type][reach] });
    host.renderer = renderer === 'local' ? 'local' : 'http://10.0.0.9:49152/description.xml';
    if (downloaded) {
      await libraryDb.downloads.put({ itemId: 't1', type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
      host.offlineFiles.add('t1');
    }
    const track = { trackId: 't1', libraryId: 'l:1', sourceRef: SOURCE[type], title: 'One', href: 'stale' };
    const outcome = await resolveHref(track).then(
      (resolved) => resolved.href,
      (e: Error) => e.message
    );
    expect(outcome).toBe(expected);
  });

  it.each([
    ['forced offline', 'offline', false, LAN],
    ['forced online with the web view offline', 'online', true, LAN]
  ] as const)('follows the stored flags, not the override (%s)', async (_name, override, rawOffline, expected) => {
    server('l:1', FLAGS.dlna.lan);
    connectivity.override = override;
    setRawOffline(rawOffline);
    expect((await resolveHref({ trackId: 't1', libraryId: 'l:1', sourceRef: '23 a.flac' })).href).toBe(expected);
  });

  it('wants both the download row and the file for the offline copy', async () => {
    server('l:1', FLAGS.dlna.lan);
    await libraryDb.downloads.put({ itemId: 't1', type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
    const track = { trackId: 't1', libraryId: 'l:1', sourceRef: '23 a.flac' };
    expect((await resolveHref(track)).href).toBe(LAN);
    await libraryDb.downloads.clear();
    host.offlineFiles.add('t1');
    expect((await resolveHref(track)).href).toBe(LAN);
  });

  it('plays an offline copy of a track whose library was deleted, and fails without one', async () => {
    await expect(resolveHref({ trackId: 't1', libraryId: 'deleted', sourceRef: 'x' })).rejects.toThrow(NO_MEDIA);
    await libraryDb.downloads.put({ itemId: 't1', type: 'track', offlineAt: '2024-01-01T00:00:00.000Z' });
    host.offlineFiles.add('t1');
    expect((await resolveHref({ trackId: 't1', libraryId: 'deleted', sourceRef: 'x' })).href).toBe(OFFLINE);
  });

  it('answers a copy with the address and stores nothing', async () => {
    server('l:1', FLAGS.dlna.lan);
    const track = { trackId: 't1', libraryId: 'l:1', sourceRef: '23 a.flac', title: 'One', href: 'old' };
    const resolved = await resolveHref(track);
    expect(resolved).toEqual({ ...track, href: LAN });
    expect(track.href).toBe('old');
    expect(console.log).toHaveBeenCalledWith('RESOLVE HREF | LAN |', 'One', LAN);
    expect(console.debug).toHaveBeenCalledWith('RESOLVE HREF | CHECK |', { renderer: 'local', offline: false });
  });

  it('fails a folder track once the next check found the folder gone', async () => {
    host.folders.set('/music', true);
    folder('l:1', '/music');
    await checkAllLibraries();
    const track = { trackId: 't1', libraryId: 'l:1', sourceRef: '/music/01.flac' };
    expect((await resolveHref(track)).href).toBe('file:///music/01.flac');
    host.folders.set('/music', false);
    await checkAllLibraries();
    await expect(resolveHref(track)).rejects.toThrow(NO_MEDIA);
  });

  it('does not build an address from a flag without its address', async () => {
    addLibrary({ libraryId: 'l:1', type: 'dlna', enabled: true, lanAvailable: true });
    updateLibrary('l:1', { ip: undefined });
    await expect(resolveHref({ trackId: 't1', libraryId: 'l:1', sourceRef: '1.flac' })).rejects.toThrow(NO_MEDIA);
  });
});
