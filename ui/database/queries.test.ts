import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { libraryDb as db, type FolderRecord, type TrackRecord } from './db';
import {
  addSelection,
  getAlbumOfTrack,
  getAlbumTracks,
  getAllTracks,
  getFoldersToSync,
  getLibraryCounts,
  getSelection,
  resetFoldersSynced,
  updateAlbum
} from './queries';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

const folder = (sourceId: string, synced: number) => ({ sourceId, id: sourceId, synced }) as FolderRecord;
const track = (trackId: string, fields: Partial<TrackRecord> = {}) =>
  ({ trackId, albumId: 'album-1', artistId: 'artist-1', ...fields }) as TrackRecord;

describe('folder passes', () => {
  beforeEach(() => db.folders.bulkAdd([folder('/c', 1), folder('/b', 0), folder('/a', 2), folder('/d', 0)]));

  it.each([
    [undefined, ['/b', '/d', '/c']],
    [{ toSyncFilter: [0] }, ['/b', '/d']],
    [{ toSyncFilter: [2, 0] }, ['/b', '/d', '/a']]
  ])('getFoldersToSync(%j) lists by progress, then by path', async (filter, expected) => {
    expect((await getFoldersToSync(filter)).map((f) => f.sourceId)).toEqual(expected);
  });

  it('resetFoldersSynced counts only the rows it changed', async () => {
    expect(await resetFoldersSynced()).toBe(2);
    expect((await db.folders.toArray()).every((f) => f.synced === 0)).toBe(true);
    expect(await resetFoldersSynced()).toBe(0);
  });
});

describe('track and album reads', () => {
  it('getAllTracks lists by descending id', async () => {
    await db.tracks.bulkAdd([track('t-b'), track('t-c'), track('t-a')]);
    expect((await getAllTracks()).map((t) => t.trackId)).toEqual(['t-c', 't-b', 't-a']);
  });

  it('getAlbumTracks orders by disc, then track, missing numbers first, ties by id', async () => {
    await db.tracks.bulkAdd([
      track('t5', { disk: { no: 2, of: 2 }, track: { no: 1, of: 9 } }),
      track('t4', { disk: { no: 1, of: 2 }, track: { no: 2, of: 9 } }),
      track('t3', { disk: { no: null, of: null }, track: { no: null, of: null } }),
      track('t2', { disk: { no: 1, of: 2 }, track: { no: 2, of: 9 } }),
      track('t1'),
      track('other', { albumId: 'album-2' })
    ]);
    expect((await getAlbumTracks({ albumId: 'album-1' })).map((t) => t.trackId)).toEqual(['t1', 't3', 't2', 't4', 't5']);
  });

  it('getAlbumOfTrack tells a missing track from a missing album', async () => {
    await db.albums.add({ albumId: 'album-1', title: 'One' });
    await db.tracks.bulkAdd([track('t1'), track('orphan', { albumId: 'gone' })]);
    expect(await getAlbumOfTrack('t1')).toMatchObject({ title: 'One' });
    expect(await getAlbumOfTrack('orphan')).toBeUndefined();
    expect(await getAlbumOfTrack('nothing')).toBeNull();
  });

  it('updateAlbum merges fields, removes those given without value and reports misses', async () => {
    await db.albums.add({ albumId: 'a', title: 'Old', coverCheckedAt: '2024-01-01T00:00:00.000Z' });
    expect(await updateAlbum('a', { title: 'New', coverCheckedAt: undefined })).toBe(1);
    expect(await db.albums.get('a')).toEqual({ albumId: 'a', title: 'New' });
    expect(await updateAlbum('missing', { title: 'x' })).toBe(0);
  });

  it('getLibraryCounts counts the three tables', async () => {
    await db.artists.add({ artistId: 'r', name: 'R' });
    await db.tracks.bulkAdd([track('t1'), track('t2')]);
    expect(await getLibraryCounts()).toEqual({ artists: 1, albums: 0, tracks: 2 });
  });
});

describe('selections', () => {
  it('answer the epoch default for an unknown key and the newest draw otherwise', async () => {
    const none = await getSelection({ key: 'random-album-selection' });
    expect(none).toEqual({ lastUpdate: '1970-01-01T00:00:00.000Z', selectedIds: [] });
    expect(Object.isFrozen(none)).toBe(true);

    await addSelection({ key: 'random-album-selection', lastUpdate: '2024-01-01T00:00:00.000Z', selectedIds: ['a'] });
    await addSelection({ key: 'other', lastUpdate: '2024-03-01T00:00:00.000Z', selectedIds: ['x'] });
    const id = await addSelection({ key: 'random-album-selection', lastUpdate: '2024-02-01T00:00:00.000Z', selectedIds: ['b'] });
    expect(await getSelection({ key: 'random-album-selection' })).toEqual({
      id,
      key: 'random-album-selection',
      lastUpdate: '2024-02-01T00:00:00.000Z',
      selectedIds: ['b']
    });
  });
});
