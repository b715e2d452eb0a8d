// What the library pages decide: proposed names, the SMB split, copied import warnings, which
// address the add-by-address page reads, and the order of a confirmed delete.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));
vi.mock('../../platform/dialog', () => ({ ask: vi.fn() }));
vi.mock('../libraries', () => ({ deleteLibrary: vi.fn(async () => {}), updateLibrary: vi.fn() }));
vi.mock('../reachability', () => ({ pingMediaServer: vi.fn() }));

import { ask } from '../../platform/dialog';
import type { SyncErrorEvent } from '../import';
import { deleteLibrary } from '../libraries';
import { pingMediaServer } from '../reachability';
import { addressToUse, confirmDeleteLibrary, folderLibraryName, importErrorsText, probeAddresses, smbFormValues, splitSmbAddress } from './libraryPages';

describe('names and addresses of new libraries', () => {
  it.each([
    ['/home/me/Music', 'Music'],
    ['/home/me/Music/', 'Music'],
    ['C:\\Users\\me\\Tunes', 'Tunes'],
    ['/', 'Local Library'],
    ['', 'Local Library']
  ])('folder %j is named %j', (path, name) => {
    expect(folderLibraryName(path)).toBe(name);
  });

  it.each([
    ['smb://nas/music', 'nas', 'music'],
    ['smb://nas/music/rock', 'nas', 'music'],
    ['//nas/music', 'nas', 'music'],
    ['nas', 'nas', undefined],
    ['smb://nas', 'nas', undefined],
    ['192.168.1.2/', '192.168.1.2', undefined]
  ])('SMB address %j gives host %j and share %j', (address, host, share) => {
    expect(splitSmbAddress(address)).toEqual({ host, share });
  });

  it.each([
    [{ address: 'smb://nas/music', share: '', name: '' }, { host: 'nas', share: 'music', name: 'music' }],
    [{ address: 'nas', share: '', name: '' }, { host: 'nas', share: '', name: 'nas' }],
    [{ address: 'smb://nas/music', share: 'jazz', name: 'Shelf' }, { host: 'nas', share: 'jazz', name: 'Shelf' }]
  ])('SMB form %j uses %j', (form, used) => {
    expect(smbFormValues(form)).toEqual(used);
  });

  it.each([
    [{ ip: '10.0.0.2', tailscaleIp: '100.1.1.1', lanAvailable: true, tailscaleAvailable: true }, '10.0.0.2'],
    [{ ip: '10.0.0.2', tailscaleIp: '100.1.1.1', lanAvailable: false, tailscaleAvailable: true }, '100.1.1.1'],
    [{ ip: '10.0.0.2', tailscaleIp: '', lanAvailable: null, tailscaleAvailable: null }, null],
    [{ ip: '', tailscaleIp: '', lanAvailable: true, tailscaleAvailable: true }, null]
  ])('reads the description from %j: %j', (addresses, used) => {
    expect(addressToUse(addresses)).toBe(used);
  });

  it('probes each typed address with its own connect limit, and none that is empty', async () => {
    vi.mocked(pingMediaServer).mockImplementation(async ({ ip }) => ip === '127.0.0.1');
    expect(await probeAddresses({ ip: ' 127.0.0.1 ', tailscaleIp: '127.0.0.3' })).toEqual({ lanAvailable: true, tailscaleAvailable: false });
    expect(vi.mocked(pingMediaServer).mock.calls).toEqual([[{ ip: '127.0.0.1', timeout: 1000 }], [{ ip: '127.0.0.3', timeout: 4000 }]]);
    vi.mocked(pingMediaServer).mockClear();
    expect(await probeAddresses({ ip: '', tailscaleIp: '' })).toEqual({ lanAvailable: null, tailscaleAvailable: null });
    expect(pingMediaServer).not.toHaveBeenCalled();
  });
});

describe('the library page', () => {
  beforeEach(() => {
    vi.mocked(deleteLibrary).mockClear();
  });

  it('copies every warning as indented JSON, separated by a line of three hyphens', () => {
    const event = (name: string): SyncErrorEvent => ({ type: 'error', sourceId: name, title: name, name, content: `No tracks in ${name}`, totals: { artists: 0, albums: 0, tracks: 0, toSync: 1 } });
    const text = importErrorsText([event('A'), event('B')]);
    const parts = text.split('\n---\n');
    expect(parts.map((p) => JSON.parse(p).name)).toEqual(['A', 'B']);
    expect(parts[0]).toContain('\n  "type": "error",\n');
  });

  it('deletes only after Yes, and only once the list is shown', async () => {
    const order: string[] = [];
    vi.mocked(deleteLibrary).mockImplementation(async () => (order.push('delete'), { foldersPending: 0 }));
    vi.mocked(ask).mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    expect(await confirmDeleteLibrary('lib-1', async () => order.push('list'))).toBe(false);
    expect(order).toEqual([]);
    expect(await confirmDeleteLibrary('lib-1', async () => order.push('list'))).toBe(true);
    expect(order).toEqual(['list', 'delete']);
    expect(vi.mocked(ask).mock.calls[0]).toEqual(['Are you sure you want to delete this library?', { title: 'Zelvic', kind: 'warning' }]);
  });

  it.each([
    [0, undefined],
    [1, '1 folder of your other libraries held music of this library and will be read again at the next import.'],
    [3, '3 folders of your other libraries held music of this library and will be read again at the next import.']
  ])('a delete that sets %i folders of other libraries back to pending says %j', async (foldersPending, message) => {
    const { errorQueue } = await import('../../shell/errors');
    errorQueue.clear();
    vi.mocked(deleteLibrary).mockResolvedValueOnce({ foldersPending });
    vi.mocked(ask).mockResolvedValueOnce(true);
    await confirmDeleteLibrary('lib-1', async () => {});
    expect(errorQueue.list().map((e) => [e.type, e.message])).toEqual(message ? [['success', message]] : []);
  });
});
