import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ invoke: vi.fn(), scan: vi.fn(), device: undefined as unknown }));
vi.mock('../network/upnp/deviceClient', () => ({ createDeviceClient: () => host.device }));
vi.mock('../platform/ipc', async (original) => ({ ...(await original<object>()), invoke: host.invoke }));
vi.mock('./scan', () => ({ scanFilesystem: host.scan }));
vi.mock('../platform/secret', () => ({
  getSecret: async () => 'from-keyring',
  setSecret: async () => {},
  deleteSecret: async () => true
}));

import { libraryDb as db, type FolderRecord } from '../database/db';
import { MemoryStorage } from '../database/testSupport';
import type { ActionArgs, DeviceClient } from '../network/upnp/deviceClient';
import { UpnpError } from '../network/upnp/errors';
import { didlXml } from '../network/upnp/testing/fixtures';
import { addLibrary, getLibrary, reloadLibraries, type LibraryRecord } from './libraries';
import {
  createContentDirectoryClient,
  findFolderRow,
  getListerFor,
  listDlnaItems,
  listFilesystemItems,
  listSmbItems,
  scanLibraryFolders,
  scanSmbFolders,
  toSourceRef,
  type ContentFolder,
  type ContentItem
} from './listers';
import type { ScanFolder } from './scan';

vi.stubGlobal('localStorage', new MemoryStorage());

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  host.invoke.mockReset();
  host.scan.mockReset();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('toSourceRef', () => {
  it.each([
    ['http://192.168.1.5:8200/MediaItems/123.flac', '123.flac'],
    ['http://nas.local:8200/MediaItems/45.mp3?dlna=1', '45.mp3'],
    ['http://[::1]:8200/MediaItems/caf%C3%A9%20song.flac', 'café song.flac'],
    ['http://h:8200/MediaItems/50%2525.flac', '50%25.flac'],
    ['http://h:8200/prefix/MediaItems/9.ogg', '9.ogg']
  ])('takes what follows /MediaItems/ in %s, decoded once', (url, ref) => {
    expect(toSourceRef(url)).toBe(ref);
  });

  it.each([['not an address'], ['http://h:8200/Items/1.flac'], ['http://h:8200/MediaItems/'], ['http://h:8200/MediaItems/%E0%A4%A.flac'], ['']])(
    'refuses %j instead of making a reference that leads elsewhere',
    (url) => {
      expect(() => toSourceRef(url)).toThrow(`Not a media item address: ${url}`);
    }
  );
});

// A ContentDirectory whose containers are described as a tree of child counts.
interface Node {
  title?: string;
  class?: string;
  containers?: Record<string, Node>;
  items?: number;
  /** TotalMatches the server claims (its real count by default). */
  claims?: number;
}

function fakeServer(tree: Record<string, Node>) {
  const calls: ActionArgs[] = [];
  const find = (id: string, nodes: Record<string, Node> = tree): Node | undefined => {
    for (const [key, node] of Object.entries(nodes)) {
      if (key === id) return node;
      const below = find(id, node.containers ?? {});
      if (below) return below;
    }
    return undefined;
  };
  const client: DeviceClient = {
    getDeviceDescription: async () => ({ icons: [], services: {} }),
    getServiceDescription: async () => ({ actions: {}, stateVariables: {} }),
    callAction: async (_service, _action, args = {}) => {
      calls.push(args);
      const node = find(String(args.ObjectID));
      if (!node) throw new Error('no such container');
      const children = [
        ...Object.entries(node.containers ?? {}).map(
          ([id, c]) => `<container id="${id}" parentID="${args.ObjectID}"><dc:title>${c.title ?? id}</dc:title><upnp:class>${c.class ?? 'object.container'}</upnp:class></container>`
        ),
        ...Array.from(
          { length: node.items ?? 0 },
          (_, i) =>
            `<item id="${args.ObjectID}-${i}" parentID="${args.ObjectID}"><dc:title>T${i}</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>` +
            `<res size="0012" duration="0:03:00.000" bitrate="44100" sampleFrequency="44100" nrAudioChannels="2">http://127.0.0.1:8200/MediaItems/${args.ObjectID}-${i}.flac</res></item>`
        )
      ];
      const start = Number(args.StartingIndex);
      const page = children.slice(start, start + Number(args.RequestedCount));
      return { Result: didlXml(page.join('')), NumberReturned: String(page.length), TotalMatches: String(node.claims ?? children.length), UpdateID: '1' };
    }
  };
  return { client, calls };
}

async function collect<T>(sequence: AsyncIterable<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const value of sequence) out.push(value);
  return out;
}

const containers = (n: number, prefix: string, node: Node = {}) =>
  Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}${i}`, { class: 'object.container.album.musicAlbum', ...node }]));

describe('the ContentDirectory walk', () => {
  it('browses with the arguments in their order', async () => {
    const { client, calls } = fakeServer({ root: { containers: containers(1, 'a') } });
    await collect(createContentDirectoryClient({ client, libraryId: 'uuid:s' }).iterateFolders('root'));
    expect(Object.entries(calls[0])).toEqual([
      ['ObjectID', 'root'],
      ['BrowseFlag', 'BrowseDirectChildren'],
      ['Filter', '*'],
      ['StartingIndex', 0],
      ['RequestedCount', 100],
      ['SortCriteria', '']
    ]);
  });

  it.each([
    ['pages of 100 up to the server total', { containers: containers(250, 'a') }, [0, 100, 200], 250, false],
    ['one page for a small container', { containers: containers(3, 'a') }, [0], 3, false],
    ['until a short page when the total is unknown', { containers: containers(150, 'a'), claims: 0 }, [0, 100], 150, false],
    ['at most 20 pages, and says so', { containers: containers(2050, 'a') }, Array.from({ length: 20 }, (_, i) => i * 100), 2000, true],
    ['no more than there is, whatever the total claims', { containers: containers(120, 'a'), claims: 5000 }, [0, 100, 200], 120, true]
  ])('reads folders in %s', async (_, root, starts, found, capped) => {
    const { client, calls } = fakeServer({ root });
    const folders = await collect(createContentDirectoryClient({ client, libraryId: 'uuid:s' }).iterateFolders('root'));
    expect(calls.map((c) => c.StartingIndex)).toEqual(starts);
    expect(folders).toHaveLength(found);
    expect(vi.mocked(console.warn).mock.calls.some((c) => String(c[1]).includes('capped'))).toBe(capped);
  });

  it('descends to the given level and filters by class, giving levels and parents', async () => {
    const { client } = fakeServer({
      top: { containers: { music: { title: 'Music', containers: { album: { class: 'object.container.album.musicAlbum', containers: containers(1, 'deep') } } }, other: { title: 'Other' } } }
    });
    const directory = createContentDirectoryClient({ client, libraryId: 'uuid:s' });
    const levels = (list: ContentFolder[]) => list.map((f) => [f.id, f.level, f.parentID]);
    expect(levels(await collect(directory.iterateFolders('top', undefined, 1)))).toEqual([
      ['music', 1, 'top'],
      ['other', 1, 'top']
    ]);
    expect(levels(await collect(directory.iterateFolders('top', undefined, 2)))).toEqual([
      ['music', 1, 'top'],
      ['album', 2, 'music'],
      ['other', 1, 'top']
    ]);
    expect(levels(await collect(directory.iterateFolders('top', 'object.container.album.musicAlbum', 3)))).toEqual([
      ['album', 2, 'music'],
      ['deep0', 3, 'album']
    ]);
  });

  it('walks items depth first with their res attributes as sent, the first 200 of a container only', async () => {
    const { client, calls } = fakeServer({ album: { items: 2, containers: { cd2: { items: 1 }, big: { items: 230 } } } });
    const walked = await collect(createContentDirectoryClient({ client, libraryId: 'uuid:s' }).iterate('album'));
    expect(walked.slice(0, 4).map((e) => e.id)).toEqual(['album-0', 'album-1', 'cd2', 'cd2-0']);
    expect(walked[0]).toEqual({
      id: 'album-0',
      parentID: 'album',
      class: 'object.item.audioItem.musicTrack',
      title: 'T0',
      href: 'http://127.0.0.1:8200/MediaItems/album-0.flac',
      bitrate: '44100',
      duration: '0:03:00.000',
      nrAudioChannels: '2',
      sampleFrequency: '44100',
      size: '0012',
      parent: 'album',
      libraryId: 'uuid:s'
    } satisfies ContentItem);
    expect(walked.filter((e) => (e as ContentItem).parent === 'big')).toHaveLength(200);
    expect(calls.map((c) => [c.ObjectID, c.RequestedCount])).toEqual([
      ['album', 200],
      ['cd2', 200],
      ['big', 200]
    ]);
    expect(console.warn).toHaveBeenCalledWith('CONTENT DIRECTORY |', 'Only the first children of a container are read |', expect.objectContaining({ containerId: 'big', total: 230 }));
  });

  const chain = (depth: number): Node => (depth === 0 ? { items: 1 } : { items: 1, containers: { [`c${depth - 1}`]: chain(depth - 1) } });
  it.each([
    ['a container that lists itself', { al0: { items: 1, containers: { al0: {} } } }, 'al0', 1],
    ['two containers listing each other', { a: { items: 1, containers: { b: { items: 1, containers: { a: {} } } } } }, 'a', 2],
    ['containers nested deeper than 64 levels', { c70: chain(70) }, 'c70', 65]
  ])('ends for %s, each container browsed once', async (_case, tree, top, browsed) => {
    const { client, calls } = fakeServer(tree);
    const guarded: DeviceClient = {
      ...client,
      callAction: async (...args) => {
        if (calls.length >= 500) throw new Error('the walk does not end');
        return client.callAction(...args);
      }
    };
    const walked = await collect(createContentDirectoryClient({ client: guarded, libraryId: 'uuid:s' }).iterate(top));
    expect(calls).toHaveLength(browsed);
    expect(new Set(calls.map((c) => c.ObjectID)).size).toBe(browsed);
    expect(walked.filter((e) => e.class === 'object.item.audioItem.musicTrack')).toHaveLength(browsed);
  });
});

describe('scanLibraryFolders', () => {
  const folder = (path: string, files: string[]): ScanFolder => ({
    id: path,
    title: path.split('/').pop()!,
    path,
    items: files.map((f) => ({ id: `${path}/${f}`, title: f, path: `${path}/${f}` }))
  });

  it('adds the album folders of a folder library as rows, counting as they arrive', async () => {
    const library = addLibrary({ libraryId: 'filesystem-1', type: 'filesystem', rootPath: '/music' }).library;
    host.scan.mockImplementation(async (_root: string, onFolder: (f: ScanFolder) => void) => {
      const folders = [folder('/music/Alpha', ['1.flac']), folder('/music/Alpha/CD2', ['1.flac'])];
      folders.forEach(onFolder);
      return { folders };
    });
    const counts: number[] = [];
    const result = await scanLibraryFolders(library, { onProgress: (n) => counts.push(n) });
    expect(host.scan).toHaveBeenCalledWith('/music', expect.any(Function));
    expect(counts).toEqual([1, 2]);
    expect(result).toEqual({ scanned: { albums: 2 }, added: { albums: 2, ids: ['/music/Alpha', '/music/Alpha/CD2'] } });
    const rows = await db.folders.toArray();
    expect(rows[0]).toEqual({
      id: '/music/Alpha',
      sourceId: '/music/Alpha',
      title: 'Alpha',
      path: '/music/Alpha',
      libraryId: 'filesystem-1',
      sourceType: 'filesystem',
      updateDate: expect.any(String),
      synced: 0
    } satisfies FolderRecord);
  });

  it('adds only new folders on a rescan; known ones keep their progress and date', async () => {
    const library = addLibrary({ libraryId: 'filesystem-1', type: 'filesystem', rootPath: '/music' }).library;
    await db.folders.add({ id: '/music/Alpha', sourceId: '/music/Alpha', title: 'Alpha', libraryId: 'filesystem-1', sourceType: 'filesystem', updateDate: 'then', synced: 2 });
    host.scan.mockResolvedValue({ folders: [folder('/music/Alpha', ['1.flac']), folder('/music/Beta', ['1.flac'])] });
    expect(await scanLibraryFolders(library)).toEqual({ scanned: { albums: 2 }, added: { albums: 1, ids: ['/music/Beta'] } });
    expect(await db.folders.get('/music/Alpha')).toMatchObject({ updateDate: 'then', synced: 2 });
  });

  it.each([
    [{ libraryId: 'x', type: 'ftp' }, 'Unknown library type: ftp'],
    [{ libraryId: 'smb-1', type: 'smb', share: 'music' }, 'SMB scan: missing host/share for library "smb-1" — host="" share="music"'],
    [{ libraryId: '', type: 'dlna', href: 'http://127.0.0.1:1/rootDesc.xml' }, 'Assertion failed: libraryId must be a non-empty string'],
    [{ libraryId: 'filesystem-2', type: 'filesystem' }, 'Assertion failed: rootPath must be a non-empty string']
  ])('fails for %j', async (library, text) => {
    await expect(scanLibraryFolders(library as LibraryRecord)).rejects.toThrow(text);
    expect(await db.folders.count()).toBe(0);
  });
});

describe('SMB shares', () => {
  const share = { folders: [{ id: 'f1', title: 'Album', path: '/Music/Album', items: [{ id: 'i1', path: '/Music/Album/01 #1?.flac' }] }] };

  it('are scanned through the native command with the password from the keyring, never printed', async () => {
    // As stored before this start: the password is only in the keyring.
    localStorage.setItem('library:smb-1', JSON.stringify({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', enabled: true }));
    const library = getLibrary('smb-1');
    host.invoke.mockResolvedValue(share);
    const rows = await scanSmbFolders(library);
    expect(host.invoke).toHaveBeenCalledWith('scan_smb_share', { libraryId: 'smb-1', host: 'nas', share: 'music', username: '', password: 'from-keyring' });
    expect(rows).toEqual([{ id: 'f1', sourceId: 'f1', title: 'Album', path: '/Music/Album', libraryId: 'smb-1', sourceType: 'smb' }]);
    expect(console.log).toHaveBeenCalledWith('SMB SCAN |', { libraryId: 'smb-1', host: 'nas', share: 'music' });
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain('from-keyring');
  });

  it('list the items of one folder through the proxy, and nothing for a folder that is gone', async () => {
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music' });
    host.invoke.mockResolvedValue(share);
    expect(await listSmbItems({ sourceId: 'f1', libraryId: 'smb-1' })).toEqual([
      {
        id: 'i1',
        path: '/Music/Album/01 #1?.flac',
        href: 'http://127.0.0.1:41236/smb/smb-1/Music/Album/01%20%231%3F.flac',
        sourceRef: '/Music/Album/01 #1?.flac',
        sourceTrackId: 'i1',
        sourceType: 'smb'
      }
    ]);
    expect(await listSmbItems({ sourceId: 'gone', libraryId: 'smb-1' })).toEqual([]);
  });
});

describe('getListerFor', () => {
  const row = (sourceId: string, sourceType?: string) =>
    db.folders.add({ id: sourceId, sourceId, title: sourceId, libraryId: 'lib', sourceType, updateDate: '', synced: 0 } as FolderRecord);

  it.each([
    [{ sourceId: 'a', libraryId: '' }, 'Assertion failed: libraryId must be a non-empty string'],
    [{ sourceId: 'missing', libraryId: 'lib' }, 'Folder not found: missing'],
    [{ sourceId: 'untyped', libraryId: 'lib' }, 'Missing sourceType for folder: untyped'],
    [{ sourceId: 'odd', libraryId: 'lib' }, 'Unknown sourceType: ftp'],
    [{ sourceId: 'proto', libraryId: 'lib' }, 'Unknown sourceType: toString']
  ])('refuses %j', async (key, text) => {
    await row('untyped');
    await row('odd', 'ftp');
    await row('proto', 'toString');
    await expect(getListerFor(key)).rejects.toThrow(text);
  });

  it('picks the lister of the folder type', async () => {
    await row('/music/a', 'filesystem');
    expect(await getListerFor({ sourceId: '/music/a', libraryId: 'lib' })).toBe(listFilesystemItems);
  });
});

describe('listFilesystemItems', () => {
  it('lists the folder first, then the folders below it, with paths used as they are', async () => {
    host.scan.mockResolvedValue({
      folders: [
        { id: '/m/Alpha', title: 'Alpha', path: '/m/Alpha', items: [{ id: '/m/Alpha/b #2.flac', title: 'b #2.flac', path: '/m/Alpha/b #2.flac' }] },
        { id: '/m/Alpha/CD2', title: 'CD2', path: '/m/Alpha/CD2', items: [{ id: '/m/Alpha/CD2/a.mp3', title: 'a.mp3', path: '/m/Alpha/CD2/a.mp3' }] }
      ]
    });
    const items = await listFilesystemItems({ sourceId: '/m/Alpha', libraryId: 'lib' });
    // The walk is bounded by the library, or by the folder itself when its library is unknown.
    expect(host.scan).toHaveBeenCalledWith('/m/Alpha', undefined, { libraryRoot: '/m/Alpha' });
    addLibrary({ libraryId: 'lib', type: 'filesystem', rootPath: '/m' });
    await listFilesystemItems({ sourceId: '/m/Alpha', libraryId: 'lib' });
    expect(host.scan).toHaveBeenLastCalledWith('/m/Alpha', undefined, { libraryRoot: '/m' });
    expect(items.map((i) => [i.href, i.sourceRef, i.sourceTrackId, i.sourceType, i.title])).toEqual([
      ['file:///m/Alpha/b #2.flac', '/m/Alpha/b #2.flac', '/m/Alpha/b #2.flac', 'filesystem', 'b #2.flac'],
      ['file:///m/Alpha/CD2/a.mp3', '/m/Alpha/CD2/a.mp3', '/m/Alpha/CD2/a.mp3', 'filesystem', 'a.mp3']
    ]);
  });
});

describe('media servers', () => {
  const library = (): LibraryRecord => addLibrary({ libraryId: 'uuid:server', type: 'dlna', href: 'http://127.0.0.1:8200/rootDesc.xml' }).library;

  it('have their album containers under "1", "Album" scanned into rows', async () => {
    host.device = fakeServer({
      '1': { containers: { genres: { title: 'Genre' }, albums: { title: 'Album', containers: containers(2, 'al'), items: 1 } } }
    }).client;
    expect(await scanLibraryFolders(library())).toEqual({ scanned: { albums: 2 }, added: { albums: 2, ids: ['uuid:server/al0', 'uuid:server/al1'] } });
    expect(await db.folders.get('uuid:server/al0')).toEqual({
      id: 'al0',
      sourceId: 'uuid:server/al0',
      title: 'al0',
      libraryId: 'uuid:server',
      sourceType: 'dlna',
      updateDate: expect.any(String),
      synced: 0
    });
  });

  it('of the same make each keep their own rows, whose containers are numbered alike', async () => {
    host.device = fakeServer({ '1': { containers: { albums: { title: 'Album', containers: containers(2, 'al') } } } }).client;
    const first = library();
    const second = addLibrary({ libraryId: 'uuid:second', type: 'dlna', href: 'http://127.0.0.1:8201/rootDesc.xml' }).library;
    await scanLibraryFolders(first);
    expect((await scanLibraryFolders(second)).added).toEqual({ albums: 2, ids: ['uuid:second/al0', 'uuid:second/al1'] });
    expect((await db.folders.toArray()).map((f) => [f.sourceId, f.id, f.libraryId])).toEqual([
      ['uuid:second/al0', 'al0', 'uuid:second'],
      ['uuid:second/al1', 'al1', 'uuid:second'],
      ['uuid:server/al0', 'al0', 'uuid:server'],
      ['uuid:server/al1', 'al1', 'uuid:server']
    ]);
  });

  it('move rows of the older key (the container id) to the new one at the next scan, keeping their progress', async () => {
    host.device = fakeServer({ '1': { containers: { albums: { title: 'Album', containers: containers(2, 'al') } } } }).client;
    const older = { id: 'al0', sourceId: 'al0', title: 'al0', sourceType: 'dlna', updateDate: 'then', synced: 2 } as const;
    await db.folders.bulkAdd([
      { ...older, libraryId: 'uuid:server' },
      // Another library's row under a key it happens to share is not this library's to move.
      { ...older, id: 'al1', sourceId: 'al1', libraryId: 'uuid:other' }
    ]);
    expect((await scanLibraryFolders(library())).added).toEqual({ albums: 1, ids: ['uuid:server/al1'] });
    expect(await db.folders.get('al0')).toBeUndefined();
    expect(await db.folders.get('uuid:server/al0')).toMatchObject({ id: 'al0', libraryId: 'uuid:server', synced: 2, updateDate: 'then' });
    expect(await db.folders.get('al1')).toMatchObject({ libraryId: 'uuid:other', synced: 2 });
    // An album that still names the older key finds its folder.
    expect(await findFolderRow('al0', 'uuid:server')).toMatchObject({ sourceId: 'uuid:server/al0' });
    expect(await findFolderRow('al0', 'uuid:other')).toBeUndefined();
  });

  it.each([
    ['without a container titled exactly "Album"', { '1': { containers: { albums: { title: 'Albums' } } } }, 'Album container'],
    ['without a container "1"', { '0': { containers: { '64': { title: 'Music' } } } }, 'Music container ("1")']
  ])('%s fail the scan, naming the server and what it lacks', async (_case, tree, missing) => {
    const fake = fakeServer(tree as Record<string, Node>).client;
    host.device = {
      ...fake,
      callAction: async (...args: Parameters<DeviceClient['callAction']>) => {
        if (args[2]?.ObjectID === '1' && !('1' in tree)) throw new UpnpError('EUPNP', 'No such object', { errorCode: 701, httpCode: 500 });
        return fake.callAction(...args);
      }
    };
    addLibrary({ libraryId: 'uuid:other', type: 'dlna', href: 'http://127.0.0.1:8200/rootDesc.xml', friendlyName: 'Living room NAS' });
    await expect(scanLibraryFolders(getLibrary('uuid:other'))).rejects.toThrow(`Living room NAS has no ${missing}: this server's layout is not supported`);
  });

  it('that fail Browse for another reason fail the scan with that fault', async () => {
    host.device = { ...fakeServer({}).client, callAction: async () => Promise.reject(new UpnpError('EUPNP', 'Action Failed', { errorCode: 501, httpCode: 500 })) };
    await expect(scanLibraryFolders(library())).rejects.toThrow('EUPNP: Action Failed');
  });

  it('list the tracks of an album and of the containers in it, leaving out what is no track or has an odd address', async () => {
    const fake = fakeServer({ al0: { items: 2, containers: { cd2: { items: 1 } } } });
    const client = fake.client;
    host.device = {
      ...client,
      callAction: async (...args: Parameters<DeviceClient['callAction']>) => {
        const answer = await client.callAction(...args);
        // One item that is no track, one whose address leads nowhere we could rebuild.
        answer.Result = answer.Result.replace(
          '<dc:title>T0</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><res size="0012" duration="0:03:00.000" bitrate="44100" sampleFrequency="44100" nrAudioChannels="2">http://127.0.0.1:8200/MediaItems/al0-0',
          '<dc:title>T0</dc:title><upnp:class>object.item.imageItem.photo</upnp:class><res size="0012" duration="0:03:00.000" bitrate="44100" sampleFrequency="44100" nrAudioChannels="2">http://127.0.0.1:8200/MediaItems/al0-0'
        );
        answer.Result = answer.Result.replace('/MediaItems/cd2-0.flac', '/elsewhere/cd2-0.flac');
        return answer;
      }
    };
    library();
    await db.folders.add({ id: 'al0', sourceId: 'uuid:server/al0', title: 'al0', libraryId: 'uuid:server', sourceType: 'dlna', updateDate: '', synced: 0 });
    const items = await listDlnaItems({ sourceId: 'uuid:server/al0', libraryId: 'uuid:server' });
    expect(items.map((i) => [i.id, i.sourceRef, i.sourceTrackId, i.sourceType, i.parent])).toEqual([['al0-1', 'al0-1.flac', 'al0-1', 'dlna', 'al0']]);
    expect(console.warn).toHaveBeenCalledWith('DLNA ITEMS | Item left out |', 'Not a media item address: http://127.0.0.1:8200/elsewhere/cd2-0.flac');
  });
});
