import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addToCollection, writeAlbum, writeAlbumRows, writeAlbumsRows, writeLogRows, type AlbumRows, type UnderWay, type WriteAlbumResult } from './bulk';
import { attachLibraryCounts } from './counts';
import { createLibraryDb, libraryDb as db, type AlbumRecord, type FolderRecord, type LibraryDb, type TrackRecord } from './db';
import { uniqueDbName } from './testSupport';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.restoreAllMocks();
});

async function logRows(operation: string) {
  return (await db.logs.where('operation').equals(operation).toArray()).map((r) => JSON.parse(r.params));
}

const folder = (sourceId: string, synced = 0): FolderRecord =>
  ({ sourceId, id: sourceId, title: sourceId, libraryId: 'lib', sourceType: 'filesystem', synced }) as FolderRecord;

describe('addToCollection', () => {
  it('adds new rows, skips known keys untouched and collects refusals', async () => {
    await db.folders.add({ ...folder('/music/known'), synced: 2, updateDate: 'old' });
    const missingKey = { id: 'x', title: 'no key' } as unknown as FolderRecord;
    const result = await addToCollection({
      collection: db.folders,
      items: [folder('/music/b'), folder('/music/known'), missingKey, folder('/music/a')]
    });
    expect(result).toMatchObject({ added: 2, ids: ['/music/b', '/music/a'], skipped: 1 });
    expect(result.errors).toHaveLength(1);
    expect(result.errors[0].item).toMatchObject({ title: 'no key' });
    expect(result.errors[0].message).toMatch(/sourceId/);

    // A rescan keeps a folder's progress.
    expect(await db.folders.get('/music/known')).toMatchObject({ synced: 2, updateDate: 'old' });
    const added = await db.folders.bulkGet(['/music/a', '/music/b']);
    expect(added.map((f) => f!.synced)).toEqual([0, 0]);
    expect(added[0]!.updateDate).toBe(added[1]!.updateDate);
    expect(await logRows('UPDATE_LIBRARY_folders')).toEqual([[{ item: { ...missingKey, updateDate: added[0]!.updateDate, synced: 0 }, message: result.errors[0].message }]]);
  });

  it('takes a table name and a given synced value, and logs nothing without refusals', async () => {
    const result = await addToCollection({ collection: 'folders', items: [folder('/x')], synced: 1 });
    expect(result).toEqual({ added: 1, ids: ['/x'], skipped: 0, errors: [] });
    expect((await db.folders.get('/x'))!.synced).toBe(1);
    expect(await db.logs.count()).toBe(0);
  });
});

describe('writeAlbum', () => {
  const album: AlbumRecord = { albumId: 'album-1', title: 'Record', sourceId: '/music/record', libraryId: 'lib' };
  const track = (trackId: string, sourceRef: string): TrackRecord =>
    ({ trackId, albumId: 'album-1', artistId: 'artist-1', sourceRef, sourceId: sourceRef.slice(0, sourceRef.lastIndexOf('/')), libraryId: 'lib' }) as TrackRecord;

  it('writes album, artists and tracks, and collects a failing track without losing the others', async () => {
    const broken = { albumId: 'album-1', title: 'no id' } as unknown as TrackRecord;
    const result = await writeAlbum({
      album,
      artists: [{ artistId: 'artist-1', name: 'Band' }],
      tracks: [track('t1', '/music/record/1.flac'), broken, track('t2', '/music/record/2.flac')],
      synced: 1
    });
    expect(result).toMatchObject({
      albumId: 'album-1',
      artistsIds: ['artist-1'],
      tracksIds: ['t1', 't2'],
      skipped: { artists: 0, tracks: 0 },
      collisions: { albums: 0, tracks: 0 }
    });
    expect(result.errors.artists).toEqual([]);
    expect(result.errors.tracks.map((e) => e.item)).toEqual([broken]);
    expect((await db.albums.get('album-1'))!.synced).toBe(1);
    expect(await db.tracks.count()).toBe(2);
    expect(await logRows('WRITE_ALBUM_TRACKS')).toHaveLength(1);
    expect(await logRows('WRITE_ALBUM_ARTISTS')).toEqual([]);
    expect(await logRows('WRITE_ALBUM_ALBUMS')).toEqual([]);
  });

  it('leaves albumId out when the album itself is refused, and still writes the tracks', async () => {
    const result = await writeAlbum({
      album: { title: 'no id' } as AlbumRecord,
      artists: [],
      tracks: [track('t1', '/a')],
      synced: 2
    });
    expect(result.albumId).toBeUndefined();
    expect(result.tracksIds).toEqual(['t1']);
    expect(await logRows('WRITE_ALBUM_ALBUMS')).toHaveLength(1);
  });

  // Inside a transaction under way, the writer reads only the keys that stored rows may hold
  // once the kept counts know them all.
  type Target = { target: LibraryDb; write: (input: AlbumRows) => Promise<WriteAlbumResult>; writeMany: (list: AlbumRows[]) => Promise<WriteAlbumResult[]> };
  const targets: [string, () => Promise<Target>][] = [
    ['alone', async () => ({ target: db, write: (input) => writeAlbum(input, db), writeMany: (list) => db.transaction('rw', [db.albums, db.artists, db.tracks, db.logs], () => writeAlbumsRows(list, db)) })],
    [
      'in a transaction under way, stored keys known',
      async () => {
        const target = createLibraryDb(uniqueDbName('bulk'));
        const kept = attachLibraryCounts(target);
        await target.open();
        kept.keep();
        expect(await kept.settled()).toBe(true);
        const underWay = <T>(work: (underway: UnderWay) => Promise<T>) =>
          target.transaction('rw', [target.albums, target.artists, target.tracks, target.logs], async () => {
            await target.albums.count();
            return work({ tracksPut: new Set() });
          });
        return {
          target,
          write: (input) => underWay((underway) => writeAlbumRows({ ...input, underway }, target)),
          writeMany: (list) => underWay((underway) => writeAlbumsRows(list.map((input) => ({ ...input, underway })), target))
        };
      }
    ]
  ];

  it.each(targets)('counts and logs rows of another source replaced under the same id (%s)', async (_case, open) => {
    const { target, write } = await open();
    await write({ album, artists: [], tracks: [track('t1', '/music/record/1.flac')], synced: 1 });
    // The same folder again: no collision.
    const again = await write({ album, artists: [], tracks: [track('t1', '/music/record/1.flac')], synced: 2 });
    expect(again.collisions).toEqual({ albums: 0, tracks: 0 });

    // Another folder whose untagged files hash to the same ids, twice within one call too, for
    // a stored id and a new one.
    const other = await write({
      album: { ...album, sourceId: '/music/other' },
      artists: [],
      tracks: [track('t1', '/music/other/1.flac'), track('t1', '/music/other/1-copy.flac'), track('t2', '/music/other/2.flac'), track('t2', '/music/other/2-copy.flac')],
      synced: 1
    });
    expect(other.collisions).toEqual({ albums: 1, tracks: 3 });
    expect((await target.tracks.get('t1'))!.sourceRef).toBe('/music/other/1-copy.flac');
    const logged = (await target.logs.where('operation').equals('WRITE_ALBUM_COLLISIONS').toArray()).map((r) => JSON.parse(r.params));
    expect(logged).toEqual([
      [
        { table: 'albums', id: 'album-1', previous: '/music/record', next: '/music/other' },
        { table: 'tracks', id: 't1', previous: '/music/record/1.flac', next: '/music/other/1.flac' },
        { table: 'tracks', id: 't1', previous: '/music/other/1.flac', next: '/music/other/1-copy.flac' },
        { table: 'tracks', id: 't2', previous: '/music/other/2.flac', next: '/music/other/2-copy.flac' }
      ]
    ]);
    // Rows of another library replaced under the same id name their folder.
    const moved = await write({
      album: { ...album, albumId: 'album-2', libraryId: 'lib-2', sourceId: '/elsewhere' },
      artists: [],
      tracks: [{ ...track('t2', '/elsewhere/2.flac'), libraryId: 'lib-2' }, { ...track('t3', '/elsewhere/3.flac'), libraryId: 'lib-2' }],
      synced: 1
    });
    expect(moved.displaced).toEqual([{ sourceId: '/music/other', libraryId: 'lib' }]);
    expect(moved.collisions).toEqual({ albums: 0, tracks: 1 });
    if (target !== db) target.close();
  });

  // Each table's rows of several albums go out as one request list: every album still sees the
  // rows of those before it and gets its own ids, refusals and collisions.
  it.each(targets)('writes several albums in one call, each after those before it (%s)', async (_case, open) => {
    const { target, write, writeMany } = await open();
    await write({ album, artists: [], tracks: [track('t1', '/music/record/1.flac')], synced: 1 });
    const broken = { title: 'no id' } as unknown as TrackRecord;
    const results = await writeMany([
      { album: { ...album, albumId: 'album-2', sourceId: '/music/two' }, artists: [{ artistId: 'artist-2', name: 'Two' }], tracks: [track('t2', '/music/two/1.flac'), broken], synced: 2 },
      // Another folder under the first album's id, with a stored track's id and one the album before put.
      { album: { ...album, sourceId: '/music/three' }, artists: [], tracks: [track('t1', '/music/three/1.flac'), track('t2', '/music/three/2.flac'), track('t3', '/music/three/3.flac')], synced: 2 },
      // The first album's folder again: it replaces what the one before put under its ids.
      { album, artists: [{ artistId: 'artist-1', name: 'Band' }], tracks: [track('t1', '/music/record/1.flac')], synced: 2 }
    ]);
    expect(results.map((r) => [r.albumId, r.artistsIds, r.tracksIds, r.errors.tracks.map((e) => e.item), r.collisions])).toEqual([
      ['album-2', ['artist-2'], ['t2'], [broken], { albums: 0, tracks: 0 }],
      ['album-1', [], ['t1', 't2', 't3'], [], { albums: 1, tracks: 2 }],
      ['album-1', ['artist-1'], ['t1'], [], { albums: 1, tracks: 1 }]
    ]);
    const logged = (await target.logs.where('operation').equals('WRITE_ALBUM_COLLISIONS').toArray()).map((r) => JSON.parse(r.params));
    expect(logged).toEqual([
      [
        { table: 'albums', id: 'album-1', previous: '/music/record', next: '/music/three' },
        { table: 'tracks', id: 't1', previous: '/music/record/1.flac', next: '/music/three/1.flac' },
        { table: 'tracks', id: 't2', previous: '/music/two/1.flac', next: '/music/three/2.flac' }
      ],
      [
        { table: 'albums', id: 'album-1', previous: '/music/three', next: '/music/record' },
        { table: 'tracks', id: 't1', previous: '/music/three/1.flac', next: '/music/record/1.flac' }
      ]
    ]);
    expect(await target.logs.where('operation').equals('WRITE_ALBUM_TRACKS').count()).toBe(1);
    expect((await target.albums.get('album-1'))!.sourceId).toBe('/music/record');
    expect((await target.tracks.bulkGet(['t1', 't2', 't3'])).map((t) => t!.sourceRef)).toEqual(['/music/record/1.flac', '/music/three/2.flac', '/music/three/3.flac']);
    if (target !== db) target.close();
  });

  it("stays inside the caller's transaction after reading the stored rows, so a failure leaves nothing", async () => {
    await writeAlbum({ album, artists: [], tracks: [track('t1', '/music/record/1.flac')], synced: 1 });
    const failing = db.transaction('rw', [db.albums, db.artists, db.tracks, db.logs], async () => {
      const result = await writeAlbumRows({
        album: { ...album, sourceId: '/music/other' },
        artists: [],
        tracks: [track('t1', '/music/other/1.flac'), { title: 'no id' } as unknown as TrackRecord],
        synced: 2
      });
      expect(result.collisions).toEqual({ albums: 1, tracks: 1 });
      throw new Error('later folder failed');
    });
    await expect(failing).rejects.toThrow('later folder failed');
    expect((await db.tracks.get('t1'))!.sourceRef).toBe('/music/record/1.flac');
    expect(await logRows('WRITE_ALBUM_COLLISIONS')).toEqual([]);
    expect(await logRows('WRITE_ALBUM_TRACKS')).toEqual([]);
  });
});

describe('writeLogRows', () => {
  it('writes one row per non-empty list and only prints its own failure', async () => {
    await writeLogRows('EMPTY', []);
    await writeLogRows('SOME', [{ a: 1 }, 'b']);
    const rows = await db.logs.toArray();
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ operation: 'SOME', params: '[{"a":1},"b"]', duration: 0 });

    const printed = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(db.logs, 'add').mockRejectedValue(new Error('disk full'));
    await expect(writeLogRows('FAILS', [1])).resolves.toBeUndefined();
    expect(printed).toHaveBeenCalledWith('Failed to write logs to DB', new Error('disk full'));
  });
});
