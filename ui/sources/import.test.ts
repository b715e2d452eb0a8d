import 'fake-indexeddb/auto';
import { mkdirSync, renameSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { get } from 'svelte/store';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const walk = vi.hoisted(() => ({ fail: undefined as string | undefined, listed: undefined as ((root: string) => void) | undefined }));
vi.mock('../platform/fs', async () => {
  const disk = await import('./testing/disk');
  return { readFileRange: disk.readFileRangeFromDisk, readFileEnds: disk.readFileEndsFromDisk };
});
vi.mock('./scan', async () => {
  const { scanWithNode } = await import('./testing/walk');
  return {
    scanFilesystem: (root: string, onFolder?: (f: unknown) => void) => {
      walk.listed?.(root);
      return walk.fail ? Promise.reject(walk.fail) : scanWithNode(root, onFolder);
    }
  };
});
vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));
vi.mock('../database/queries', async (original) => {
  const actual = await original<typeof import('../database/queries')>();
  return { ...actual, getFoldersToSync: vi.fn(actual.getFoldersToSync) };
});

import { libraryCountsOf } from '../database/counts';
import { libraryDb as db, type AlbumRecord } from '../database/db';
import { generateId } from '../database/ids';
import { getFoldersToSync, resetFoldersSynced } from '../database/queries';
import { searchIndex } from '../database/search';
import { MemoryStorage } from '../database/testSupport';
import { tempDir } from '../network/upnp/testing/rig';
import { errorQueue } from '../shell/errors';
import { addLibraryFromForm, getImportState, importState, isImportBusy, resetImportState, runImport, syncFolder, syncFolders, type ImportState, type SyncEvent } from './import';
import { stopDatabaseWriters } from '../shell/databaseReset';
import { addLibrary, clearLibraries, deleteLibrary, getLibrary, reloadLibraries } from './libraries';
import { scanLibraryFolders } from './listers';
import { diskReads } from './testing/disk';
import { makeAudio, makeBroken, makeCover, makeTaggedFlac } from './testing/fixtures';

vi.stubGlobal('localStorage', new MemoryStorage());

let dir: ReturnType<typeof tempDir>;
let rootA: string;
let rootB: string;
let rootC: string;
let rootD: string;
const tone = (path: string, tags: Record<string, string | number>) => makeAudio(path, { tags });

beforeAll(async () => {
  dir = tempDir('import');
  rootA = join(dir.path, 'music');
  rootB = join(dir.path, 'other');
  for (const folder of ['Alpha/CD2', 'Beta', 'Gamma', 'Dead', 'Loose/One', 'Loose/Two']) mkdirSync(join(rootA, folder), { recursive: true });
  mkdirSync(join(rootB, 'Delta'), { recursive: true });
  rootC = join(dir.path, 'halves');
  for (const folder of ['One', 'Two']) mkdirSync(join(rootC, folder), { recursive: true });
  rootD = join(dir.path, 'many');
  const many = Array.from({ length: 10 }, (_, i) => `F${i}`);
  for (const folder of many) mkdirSync(join(rootD, folder), { recursive: true });
  await makeCover(join(dir.path, 'cover.png'));
  // The first and the last folder hold one album; more folders than one write takes.
  await Promise.all(many.map((folder, i) => tone(join(rootD, folder, '01.flac'), { title: `Song ${i}`, artist: 'M', album: i === 0 || i === 9 ? 'Shared' : `Album ${i}` })));
  await Promise.all([
    makeTaggedFlac(join(rootA, 'Alpha/01.flac'), join(dir.path, 'cover.png'), { title: 'Opening', trackNo: 1, trackId: 'mb-track-1' }),
    makeTaggedFlac(join(rootA, 'Alpha/02.flac'), join(dir.path, 'cover.png'), { title: 'Closing', trackNo: 2, trackId: 'mb-track-2' }),
    tone(join(rootA, 'Alpha/CD2/01.flac'), { title: 'Bonus', artist: 'Band', album_artist: 'Band', album: 'Record', disc: 2 }),
    tone(join(rootA, 'Beta/01.flac'), { title: 'First', artist: 'B', album: 'Beta' }),
    tone(join(rootA, 'Beta/02.flac'), { title: 'Second', artist: 'B', album: 'Not Beta' }),
    makeBroken(join(rootA, 'Gamma/01.flac')),
    tone(join(rootA, 'Gamma/02.flac'), { title: 'G2', artist: 'G', album: 'Gamma' }),
    tone(join(rootA, 'Gamma/03.flac'), { title: 'G3', artist: 'G', album: 'Gamma' }),
    makeBroken(join(rootA, 'Dead/01.flac')),
    tone(join(rootA, 'Loose/One/intro.flac'), { title: 'Intro', artist: 'Somebody' }),
    tone(join(rootA, 'Loose/Two/intro.flac'), { title: 'Intro', artist: 'Somebody else' }),
    tone(join(rootB, 'Delta/01.flac'), { title: 'Delta song', artist: 'D', album: 'Delta' }),
    tone(join(rootC, 'One/01.flac'), { title: 'Side A', artist: 'H', album: 'Halves' }),
    tone(join(rootC, 'Two/01.flac'), { title: 'Side B', artist: 'H', album: 'Halves' })
  ]);
}, 60000);
afterAll(() => dir?.remove());

// As in the program, the rows' keys are known from the opening on, so the writer reads only
// the keys that rows may hold.
beforeAll(async () => {
  await db.open();
  libraryCountsOf(db)!.keep();
  expect(await libraryCountsOf(db)!.settled()).toBe(true);
});

beforeEach(async () => {
  vi.restoreAllMocks();
  localStorage.clear();
  reloadLibraries();
  resetImportState();
  errorQueue.clear();
  walk.fail = undefined;
  diskReads.delay = undefined;
  diskReads.hold = undefined;
  walk.listed = undefined;
  searchIndex.removeAll();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

const lines = (level: 'log' | 'warn' | 'error', start: string) =>
  vi.mocked(console[level]).mock.calls.filter((c) => typeof c[0] === 'string' && c[0].startsWith(start));
const synced = async () => Object.fromEntries((await db.folders.toArray()).map((f) => [f.sourceId.slice(dir.path.length + 1), f.synced]));

function record(): { states: ImportState[]; busy: boolean[]; stop(): void } {
  const states: ImportState[] = [];
  const busy: boolean[] = [];
  const a = importState.subscribe((s) => states.push(s));
  const b = isImportBusy.subscribe((v) => busy.at(-1) !== v && busy.push(v));
  return { states, busy, stop: () => (a(), b()) };
}

describe('runImport of a folder library', () => {
  it('scans, reads every folder in a fast and a deep pass and indexes the tracks', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA, friendlyName: 'Music' });
    const seen = record();
    await runImport({ libraryId: 'lib-a' });
    seen.stop();

    expect(await synced()).toEqual({
      'music/Alpha': 2,
      'music/Alpha/CD2': 2,
      'music/Beta': 2,
      'music/Dead': 0,
      'music/Gamma': 2,
      'music/Loose/One': 2,
      'music/Loose/Two': 2
    });
    const tracks = await db.tracks.toArray();
    expect(tracks.map((t) => t.title).sort()).toEqual(['Bonus', 'Closing', 'First', 'G2', 'G3', 'Intro', 'Opening', 'Second']);
    const beta = generateId('B-Beta', 'album');
    expect(tracks.filter((t) => t.artist === 'B').map((t) => t.albumId)).toEqual([beta, beta]);
    expect((await db.albums.get(beta))!).toMatchObject({ title: 'Beta', tracks: 2, synced: 2 });
    expect(await db.lyrics.count()).toBe(2);

    const library = getLibrary('lib-a');
    expect(library).toMatchObject({ enabled: true, importedAt: expect.stringMatching(/^\d{4}-\d\d-\d\d \d\d:\d\d$/), lastScannedAt: expect.any(String) });
    expect(searchIndex.search('Opening').map((hit) => hit.title)).toEqual(['Opening']);
    expect(lines('log', 'IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(1);

    // The folder that never reads is one error event of each pass, with its title and message.
    expect(getImportState().importErrors).toEqual([
      expect.objectContaining({ type: 'error', sourceId: join(rootA, 'Dead'), title: 'Dead', name: 'Error', content: `No tracks could be read for album: ${join(rootA, 'Dead')}` })
    ]);
    expect(lines('warn', 'IMPORT LIBRARY | Import Errors')).toEqual([['IMPORT LIBRARY | Import Errors', 1]]);

    const titles = [...new Set(seen.states.map((s) => s.title).filter(Boolean))];
    expect(titles).toEqual(['Fast sync', 'Deep sync']);
    expect(Math.max(...seen.states.map((s) => s.scanFolders))).toBe(7);
    const fastTotals = seen.states.filter((s) => s.title === 'Fast sync' && s.importing).map((s) => s.sync.total);
    expect(Math.max(...fastTotals)).toBe(7);
    expect(seen.busy).toEqual([false, true, false]);
    expect(getImportState()).toMatchObject({ scanning: false, importing: false, indexing: false, running: 0, sync: { current: 0, total: 0 }, scanError: null });
  });

  it('hands the deep pass its first folders read once the fast pass has none left to read, each listed once per pass', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    const listed: { title: string; root: string }[] = [];
    walk.listed = (root) => listed.push({ title: getImportState().title, root });
    await runImport({ libraryId: 'lib-a' });
    const folders = (await db.folders.toArray()).map((f) => f.sourceId).sort();
    expect(folders).toHaveLength(7);
    // Both listings of every folder (the deep pass begins with the two the fast pass failed)
    // come while the fast pass runs; the deep pass lists none again.
    expect(folders.map((root) => [root, listed.filter((l) => l.root === root).map((l) => l.title)])).toEqual(folders.map((root) => [root, ['Fast sync', 'Fast sync']]));
    expect(await synced()).toMatchObject({ 'music/Beta': 2, 'music/Gamma': 2, 'music/Dead': 0 });
  });

  it('leaves a folder whose first file fails at 0 after the fast pass; the deep pass reads it from the others', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await runImport({ libraryId: 'lib-a', fastOnly: true });
    expect((await synced())['music/Gamma']).toBe(0);
    expect((await synced())['music/Beta']).toBe(1);
    expect(getImportState().importErrors.map((e) => e.title).sort()).toEqual(['Dead', 'Gamma']);

    await runImport();
    expect((await synced())['music/Gamma']).toBe(2);
    expect((await db.tracks.where('albumId').equals(generateId('G-Gamma', 'album')).toArray()).map((t) => t.title)).toEqual(['G2', 'G3']);
  });

  it('counts and logs untagged tracks of different folders that share an id instead of merging them silently', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await runImport({ libraryId: 'lib-a' });
    const collisions = await db.logs.where('operation').equals('WRITE_ALBUM_COLLISIONS').toArray();
    expect(collisions.length).toBeGreaterThan(0);
    expect(JSON.parse(collisions[0].params)).toContainEqual(expect.objectContaining({ table: 'tracks', id: generateId('undefined-undefined-Intro', 'track') }));
  });

  it('with nothing pending, ends both passes at once and does not re-index', async () => {
    await runImport();
    expect(lines('log', 'IMPORT LIBRARY | Started |').map((c) => c[1])).toEqual([
      { libraryId: undefined, fast: true },
      { libraryId: undefined, fast: false }
    ]);
    expect(lines('log', 'IMPORT LIBRARY | In memory re-index NOT required.')).toHaveLength(1);
    expect(lines('log', 'IMPORT LIBRARY | Run in memory re-index.')).toHaveLength(0);
  });

  it('stops before any pass when the scan fails, and a later good scan runs both', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA, importedAt: '2020-01-01 00:00' });
    walk.fail = 'walk failed: Permission denied';
    await runImport({ libraryId: 'lib-a' });
    expect(getImportState().scanError).toEqual(new Error('walk failed: Permission denied'));
    expect(lines('error', 'IMPORT LIBRARY | Fatal Scan Error')).toEqual([['IMPORT LIBRARY | Fatal Scan Error', 'walk failed: Permission denied']]);
    expect(lines('log', 'IMPORT LIBRARY | Started |')).toHaveLength(0);
    expect(getLibrary('lib-a')).toMatchObject({ importedAt: '2020-01-01 00:00', lastScannedAt: expect.any(String) });

    walk.fail = undefined;
    await runImport({ libraryId: 'lib-a' });
    expect(getImportState().scanError).toBeNull();
    expect(lines('log', 'IMPORT LIBRARY | Started |')).toHaveLength(2);
    expect(getLibrary('lib-a').importedAt).not.toBe('2020-01-01 00:00');
  });

  it('reports a pass that fails as a whole and ends the import there', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    vi.mocked(getFoldersToSync).mockRejectedValueOnce(new Error('database closed'));
    await runImport({ libraryId: 'lib-a' });
    expect(errorQueue.snapshot().map((e) => [e.message, e.type])).toEqual([['IMPORT LIBRARY | database closed', 'error']]);
    expect(lines('log', 'IMPORT LIBRARY | Started |').map((c) => c[1])).toEqual([{ libraryId: 'lib-a', fast: true }]);
    expect(lines('log', 'IMPORT LIBRARY | Finished.')).toEqual([['IMPORT LIBRARY | Finished.', { current: 0, total: 0 }]]);
    expect(getImportState().importing).toBe(false);
    expect(getLibrary('lib-a').importedAt).toBeUndefined();
  });

  it('fails the scan of a library that is not there without throwing', async () => {
    await expect(runImport({ libraryId: 'missing' })).resolves.toBeUndefined();
    expect(getImportState().scanError?.message).toMatch(/^CRITICAL \| Library not found \| id: missing/);
  });
});

describe('syncFolder', () => {
  it('answers the album count and the writer result, and a failing folder throws', async () => {
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    await runImport({ libraryId: 'lib-b', fastOnly: true });
    const result = await syncFolder({ sourceId: join(rootB, 'Delta'), libraryId: 'lib-b', fast: false });
    expect(result).toMatchObject({ total: 1, album: { title: 'Delta' }, addedIds: { albumId: generateId('D-Delta', 'album') } });
    expect((await db.folders.get(join(rootB, 'Delta')))!.synced).toBe(2);
    expect((await db.albums.get(generateId('D-Delta', 'album')))!.synced).toBe(2);
    await expect(syncFolder({ sourceId: '/nowhere', libraryId: 'lib-b', fast: false })).rejects.toThrow('Folder not found: /nowhere');
  });
});

describe('syncFolders', () => {
  async function pass(fast: boolean): Promise<SyncEvent[]> {
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast })) events.push(event);
    return events;
  }

  it('answers in the order of the pending folders while later folders are read ahead', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    // The first folder's files answer last, after the folders read ahead of their turn.
    diskReads.delay = (path) => (path.startsWith(`${order[0]}/`) ? 60 : 0);
    const events = await pass(false);
    expect(events.map((e) => e.sourceId)).toEqual(order);
    for (const event of events) {
      if (event.type === 'progress') expect(event.content.album.sourceId).toBe(event.sourceId);
    }
    expect(events.filter((e) => e.type === 'error').map((e) => e.sourceId)).toEqual([join(rootA, 'Dead')]);
    // The album rows stored after each folder's write; a folder read again replaces its album.
    expect(events.map((e) => (e.type === 'progress' ? e.content.total : undefined))).toEqual([1, 2, 3, undefined, 4, 5, 6]);
    diskReads.delay = undefined;
    await resetFoldersSynced();
    expect((await pass(false)).map((e) => (e.type === 'progress' ? e.content.total : undefined))).toEqual([6, 6, 6, undefined, 6, 6, 6]);
  });

  it('writes the folders in their order, each seeing the writes before it, whichever is read first', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    const [earlier, later] = order.filter((id) => id.includes('/Loose/'));
    // The earlier of the two folders whose track ids collide is read last.
    diskReads.delay = (path) => (path.startsWith(`${earlier}/`) ? 60 : 0);
    await pass(false);
    const collisions = (await db.logs.where('operation').equals('WRITE_ALBUM_COLLISIONS').toArray()).flatMap((row) => JSON.parse(row.params));
    expect(collisions).toEqual([{ table: 'tracks', id: generateId('undefined-undefined-Intro', 'track'), previous: join(earlier, 'intro.flac'), next: join(later, 'intro.flac') }]);
    expect((await db.tracks.get(generateId('undefined-undefined-Intro', 'track')))!.sourceRef).toBe(join(later, 'intro.flac'));
  });

  it('keeps a stored "matched" MusicBrainz state through both passes', async () => {
    const albumId = generateId('D-Delta', 'album');
    const matched = { status: 'matched', source: 'api', matchedAt: '2024-01-01T00:00:00.000Z' } as const;
    await db.albums.put({ albumId, title: 'Delta', musicbrainz: matched } as unknown as AlbumRecord);
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    await runImport({ libraryId: 'lib-b' });
    expect(await db.albums.get(albumId)).toMatchObject({ title: 'Delta', synced: 2, tracks: 1, musicbrainz: matched });
  });

  it('stores nothing of a folder whose write fails and leaves it pending; the others go on', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    const beta = join(rootA, 'Beta');
    const put = db.folders.put.bind(db.folders);
    vi.spyOn(db.folders, 'put').mockImplementation((row, key) => ((row as { sourceId: string }).sourceId === beta ? (Promise.reject(new Error('disk full')) as ReturnType<typeof put>) : put(row, key)));
    const events = await pass(false);
    expect(events.find((e) => e.sourceId === beta)).toMatchObject({ type: 'error', content: 'disk full' });
    expect((await db.folders.get(beta))!.synced).toBe(0);
    expect((await db.tracks.toArray()).filter((t) => t.sourceId === beta)).toEqual([]);
    expect(await db.albums.get(generateId('B-Beta', 'album'))).toBeUndefined();
    expect((await synced())['music/Gamma']).toBe(2);
  });
});

describe('folders written together', () => {
  it('one failing in a shared write is written alone: it stores nothing, the others are whole and in order', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    // Every other folder is read by the time the first one is, so they share one write.
    diskReads.delay = (path) => (path.startsWith(`${order[0]}/`) ? 60 : 0);
    const beta = join(rootA, 'Beta');
    const put = db.folders.put.bind(db.folders);
    vi.spyOn(db.folders, 'put').mockImplementation((row, key) => ((row as { sourceId: string }).sourceId === beta ? (Promise.reject(new Error('disk full')) as ReturnType<typeof put>) : put(row, key)));
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast: false })) events.push(event);
    diskReads.delay = undefined;
    expect(events.map((e) => e.sourceId)).toEqual(order);
    const dead = join(rootA, 'Dead');
    expect(events.filter((e) => e.type === 'error').map((e) => e.sourceId)).toEqual(order.filter((id) => id === beta || id === dead));
    expect(events.find((e) => e.sourceId === beta)).toMatchObject({ type: 'error', content: 'disk full' });
    expect((await db.tracks.toArray()).filter((t) => t.sourceId === beta)).toEqual([]);
    expect(await db.albums.get(generateId('B-Beta', 'album'))).toBeUndefined();
    for (const event of events) {
      if (event.type !== 'progress') continue;
      const stored = await db.tracks.bulkGet(event.content.tracks.map((t) => t.trackId));
      expect([event.sourceId, stored.every((t) => t !== undefined)]).toEqual([event.sourceId, true]);
      expect(await db.albums.get(event.content.album.albumId)).toBeDefined();
      expect((await db.folders.get(event.sourceId))!.synced).toBe(2);
    }
  });

  it('a write queued behind one that fails together waits for its folders, so the later folder of an album wins', async () => {
    addLibrary({ libraryId: 'lib-d', type: 'filesystem', rootPath: rootD });
    await scanLibraryFolders(getLibrary('lib-d'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    // Every folder is read by the time the first is: two writes, the second queued behind the first.
    diskReads.delay = (path) => (path.startsWith(`${order[0]}/`) ? 60 : 0);
    const put = db.folders.put.bind(db.folders);
    vi.spyOn(db.folders, 'put').mockImplementation((row, key) => ((row as { sourceId: string }).sourceId === order[1] ? (Promise.reject(new Error('disk full')) as ReturnType<typeof put>) : put(row, key)));
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast: false })) events.push(event);
    expect(events.map((e) => [e.sourceId, e.type])).toEqual(order.map((id) => [id, id === order[1] ? 'error' : 'progress']));
    expect(await db.albums.get(generateId('M-Shared', 'album'))).toMatchObject({ sourceId: order[9] });
    expect(await db.tracks.count()).toBe(9);
  });

  it('put an artist row that several of them hold once, and each still answers it as its own', async () => {
    addLibrary({ libraryId: 'lib-d', type: 'filesystem', rootPath: rootD });
    await scanLibraryFolders(getLibrary('lib-d'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    diskReads.delay = (path) => (path.startsWith(`${order[0]}/`) ? 60 : 0);
    const bulkPut = vi.spyOn(db.artists, 'bulkPut');
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast: false })) events.push(event);
    const artist = generateId('M', 'artist');
    // Once per write (two, unless a read came late), not once per folder.
    const puts = bulkPut.mock.calls.map(([rows]) => rows.map((r) => r.artistId));
    expect(puts.length).toBeLessThanOrEqual(order.length / 2);
    expect(puts).toEqual(puts.map(() => [artist]));
    expect(events.map((e) => (e.type === 'progress' ? e.content.addedIds.artistsIds : e.type))).toEqual(order.map(() => [artist]));
    expect(await db.artists.toArray()).toEqual([{ artistId: artist, name: 'M', libraryId: 'lib-d' }]);
  });

  it('two folders of one album in a shared write store one album row and count it once', async () => {
    addLibrary({ libraryId: 'lib-c', type: 'filesystem', rootPath: rootC });
    await scanLibraryFolders(getLibrary('lib-c'));
    const order = (await getFoldersToSync({ toSyncFilter: [0] })).map((f) => f.sourceId);
    diskReads.delay = (path) => (path.startsWith(`${order[0]}/`) ? 60 : 0);
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast: false })) events.push(event);
    diskReads.delay = undefined;
    expect(events.map((e) => [e.sourceId, e.type === 'progress' ? e.content.total : e.type])).toEqual(order.map((id) => [id, 1]));
    expect(await db.albums.toArray()).toMatchObject([{ albumId: generateId('H-Halves', 'album'), sourceId: order[1] }]);
    expect((await db.tracks.toArray()).map((t) => t.title).sort()).toEqual(['Side A', 'Side B']);
  });

  it('count the albums stored after each folder, a write queued behind another included', async () => {
    addLibrary({ libraryId: 'lib-d', type: 'filesystem', rootPath: rootD });
    await scanLibraryFolders(getLibrary('lib-d'));
    const writes = vi.spyOn(db, 'transaction');
    const events: SyncEvent[] = [];
    for await (const event of syncFolders({ fast: false })) events.push(event);
    expect(writes.mock.calls.length).toBeGreaterThan(1);
    // The last folder holds the first one's album again.
    expect(events.map((e) => (e.type === 'progress' ? e.content.total : e.type))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 9]);
  });
});

describe('folders written in transactions made before the ones ahead have ended', () => {
  it('count and log a track id that a write still open puts too', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    // Both folders are read at once, so the second write is made while the first is open.
    let open = () => {};
    diskReads.hold = new Promise((resolve) => (open = resolve));
    const both = Promise.all(['Loose/One', 'Loose/Two'].map((folder) => syncFolder({ sourceId: join(rootA, folder), libraryId: 'lib-a', fast: false })));
    open();
    // Whichever is written second replaces the other's track and says so.
    const results = await both;
    expect(results.map((r) => r.addedIds.collisions.tracks).sort()).toEqual([0, 1]);
    const collisions = (await db.logs.where('operation').equals('WRITE_ALBUM_COLLISIONS').toArray()).map((r) => JSON.parse(r.params));
    expect(collisions).toEqual([[expect.objectContaining({ table: 'tracks', id: generateId('undefined-undefined-Intro', 'track') })]]);
  });
});

describe('addLibraryFromForm and resync', () => {
  it('adds a folder once; adding it again renames it and imports again', async () => {
    await addLibraryFromForm({ type: 'filesystem', rootPath: rootB, friendlyName: 'Other' });
    const id = generateId(rootB, 'filesystem');
    expect(getLibrary(id)).toMatchObject({ type: 'filesystem', friendlyName: 'Other', rootPath: rootB, enabled: true, pathAvailable: true });
    expect(getImportState().isSuccess).toBe(true);

    await addLibraryFromForm({ type: 'filesystem', rootPath: rootB, friendlyName: 'Renamed' });
    expect(getLibrary(id).friendlyName).toBe('Renamed');
    expect(getImportState().isSuccess).toBe(true);
    expect(lines('log', 'IMPORT LIBRARY | Report:').map((c) => (c[1] as { scanned: unknown }).scanned)).toEqual([{ albums: 1 }, { albums: 1 }]);
  });

  it('marks the add as failed when its scan fails', async () => {
    walk.fail = 'no such folder';
    await addLibraryFromForm({ type: 'filesystem', rootPath: '/gone', friendlyName: 'Gone' });
    expect(getImportState()).toMatchObject({ isSuccess: false, scanError: new Error('no such folder') });
  });

  it('makes SMB ids from host and share', async () => {
    await addLibraryFromForm({ type: 'smb', host: 'nas', share: 'music', friendlyName: 'NAS' });
    expect(getLibrary(generateId('nas/music', 'smb'))).toMatchObject({ type: 'smb', smbAvailable: true, enabled: true });
  });

  it('re-reads the folders of every library after a resync of one', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    await runImport({ libraryId: 'lib-a' });
    await runImport({ libraryId: 'lib-b' });
    vi.mocked(console.log).mockClear();
    await resetFoldersSynced();
    await runImport({ libraryId: 'lib-b' });
    const deep = lines('log', 'IMPORT LIBRARY PROGRESS |').at(-1)!;
    expect(deep.slice(1)).toEqual([8, 8]);
    expect(Object.values(await synced()).filter((s) => s === 2)).toHaveLength(7);
  });
});

describe('a library or database that goes while it is imported', () => {
  const rows = async () => ({ albums: await db.albums.count(), tracks: await db.tracks.count(), artists: await db.artists.count() });

  it('a reset stops the import before the tables are cleared, and nothing lands after them', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    diskReads.delay = () => 20;
    let ended = false;
    const importing = runImport().then(() => (ended = true));
    await vi.waitFor(async () => expect(await db.tracks.count()).toBeGreaterThan(0), { timeout: 10000 });
    await stopDatabaseWriters();
    expect(ended).toBe(true);
    // What the reset does next: the tables and the libraries are emptied.
    await Promise.all(db.tables.map((t) => t.clear()));
    clearLibraries();
    await importing;
    expect(await rows()).toEqual({ albums: 0, tracks: 0, artists: 0 });
    expect(getImportState()).toMatchObject({ running: 0, importing: false, indexing: false });
  });

  it.each([
    ['its folder row was removed', async () => void (await db.folders.delete(join(rootB, 'Delta'))), 'Folder not found: '],
    ['its library was removed', async () => clearLibraries(), 'Library not found: lib-b'],
    ['its library was deleted with its rows', () => deleteLibrary('lib-b'), 'Folder not found: ']
  ])('a folder is not written when, while it was read, %s', async (_case, remove, failure) => {
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    await scanLibraryFolders(getLibrary('lib-b'));
    let letGo = () => {};
    diskReads.hold = new Promise<void>((resolve) => (letGo = resolve));
    const sync = syncFolder({ sourceId: join(rootB, 'Delta'), libraryId: 'lib-b', fast: false });
    await vi.waitFor(() => expect(diskReads.inFlight).toBeGreaterThan(0));
    await remove();
    letGo();
    await expect(sync).rejects.toThrow(failure);
    expect(await rows()).toEqual({ albums: 0, tracks: 0, artists: 0 });
  });

  it('the folders of a library deleted while they were pending are not written by the running pass', async () => {
    addLibrary({ libraryId: 'lib-a', type: 'filesystem', rootPath: rootA });
    await scanLibraryFolders(getLibrary('lib-a'));
    diskReads.delay = () => 20;
    const importing = runImport();
    await vi.waitFor(async () => expect(await db.tracks.count()).toBeGreaterThan(0), { timeout: 10000 });
    await deleteLibrary('lib-a');
    await importing;
    expect(await rows()).toEqual({ albums: 0, tracks: 0, artists: 0 });
    expect(await db.folders.count()).toBe(0);
  });
});

describe('deleting a library that shares music with another', () => {
  it('sets the other library’s folders back to pending, and the next import restores their rows', async () => {
    // The same files through a second path: the same ids, so the later import takes the rows over.
    const twin = join(dir.path, 'twin');
    symlinkSync(rootB, twin);
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    addLibrary({ libraryId: 'lib-twin', type: 'filesystem', rootPath: twin });
    await runImport({ libraryId: 'lib-b' });
    await runImport({ libraryId: 'lib-twin' });
    expect((await db.tracks.toArray()).map((t) => t.libraryId)).toEqual(['lib-twin']);

    expect(await deleteLibrary('lib-twin')).toEqual({ foldersPending: 1 });
    expect(await db.tracks.count()).toBe(0);
    expect((await db.folders.get(join(rootB, 'Delta')))!.synced).toBe(0);
    await runImport();
    expect((await db.tracks.toArray()).map((t) => [t.title, t.libraryId])).toEqual([['Delta song', 'lib-b']]);
    expect((await db.albums.toArray()).map((a) => [a.title, a.libraryId])).toEqual([['Delta', 'lib-b']]);

    // Deleting a library that replaced nothing leaves the others alone.
    expect(await deleteLibrary('lib-b')).toEqual({ foldersPending: 0 });
  });
});

describe('a folder that moved away', () => {
  it('fails its sync and stays pending', async () => {
    addLibrary({ libraryId: 'lib-b', type: 'filesystem', rootPath: rootB });
    await runImport({ libraryId: 'lib-b', fastOnly: true });
    const moved = join(dir.path, 'moved');
    renameSync(rootB, moved);
    try {
      await runImport();
    } finally {
      renameSync(moved, rootB);
    }
    expect((await db.folders.get(join(rootB, 'Delta')))!.synced).toBe(1);
    expect(get(importState).importErrors).toHaveLength(1);
  });
});
