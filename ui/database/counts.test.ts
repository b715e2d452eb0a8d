import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachLibraryCounts, type LibraryCounts } from './counts';
import { createLibraryDb, type AlbumRecord, type ArtistRecord, type LibraryDb, type TrackRecord } from './db';
import { writeAlbum } from './bulk';
import { readLibraryStats } from '../screens/libraryStats';
import { uniqueDbName } from './testSupport';

const track = (trackId: string, libraryId: string | undefined) => ({ trackId, libraryId, albumId: 'a', title: trackId }) as TrackRecord;
const album = (albumId: string, libraryId: string, mainReleaseType: string) => ({ albumId, libraryId, mainReleaseType }) as AlbumRecord;
const artist = (artistId: string, libraryId: string) => ({ artistId, libraryId, name: artistId }) as ArtistRecord;

let name: string;
let db: LibraryDb;
let truth: LibraryDb;
let counts: LibraryCounts;
let changes: number;
let stop: () => void;

beforeEach(async () => {
  name = uniqueDbName('counts');
  db = createLibraryDb(name);
  counts = attachLibraryCounts(db);
  await db.open();
  // A second connection without kept counts reads what is really stored.
  truth = createLibraryDb(name);
  await truth.open();
  await db.tracks.bulkAdd([track('t1', 'lib-a'), track('t2', 'lib-a'), track('t3', 'lib-b'), track('demo', undefined)]);
  await db.albums.bulkAdd([album('a1', 'lib-a', 'album'), album('a2', 'lib-a', 'ep'), album('a3', 'lib-b', 'single')]);
  await db.artists.bulkAdd([artist('r1', 'lib-a'), artist('r2', 'lib-b')]);
  changes = 0;
  stop = counts.follow(() => changes++);
  await vi.waitFor(() => expect(counts.ready).toBe(true));
});

afterEach(() => {
  stop();
  db.close();
  truth.close();
});

async function expectCountsTrue() {
  for (const libraryId of [undefined, 'lib-a', 'lib-b', 'lib-new']) {
    expect(counts.stats(libraryId), String(libraryId)).toEqual(await readLibraryStats({ libraryId }, truth));
  }
  const [artists, albums, tracks] = await Promise.all([truth.artists.count(), truth.albums.count(), truth.tracks.count()]);
  expect(counts.totals()).toEqual({ artists, albums, tracks });
}

describe('kept library counts', () => {
  it('start from a scan of every table', async () => {
    await expectCountsTrue();
    expect(counts.stats('lib-a')).toMatchObject({ tracks: 2, albums: 2, artists: 1, lps: 1, eps: 1, singles: 0 });
  });

  it.each<[string, (db: LibraryDb) => Promise<unknown>]>([
    ['a new row', (d) => d.tracks.add(track('t4', 'lib-b'))],
    ['a row put again into another library', (d) => d.tracks.put(track('t1', 'lib-b'))],
    ['an album whose release type changes', (d) => d.albums.update('a1', { mainReleaseType: 'single' })],
    ['rows of a deleted library', (d) => d.tracks.where('libraryId').equals('lib-a').delete()],
    ['a deleted key and one that never was', (d) => d.tracks.bulkDelete(['t3', 'nope'])],
    ['a range of keys, its upper end left out', (d) => d.albums.where(':id').between('a2', 'a3').delete()],
    ['a cleared table', (d) => d.artists.clear()],
    ['adds of which some keys exist', (d) => d.tracks.bulkAdd([track('t1', 'lib-b'), track('t5', 'lib-new')]).catch(() => {})],
    ['a new library moved in by modify', (d) => d.tracks.toCollection().modify((t) => void (t.libraryId = 'lib-new'))],
    ['an album with its artists and tracks', (d) => writeAlbum({ album: album('a9', 'lib-new', 'album'), artists: [artist('r1', 'lib-new')], tracks: [track('t9', 'lib-new'), track('t1', 'lib-new')], synced: 2 }, d)]
  ])('follow %s', async (_case, write) => {
    const before = changes;
    await write(db);
    await vi.waitFor(() => expect(changes).toBeGreaterThan(before));
    await expectCountsTrue();
  });

  it('leave out the writes of a transaction that was rolled back', async () => {
    await db
      .transaction('rw', db.tracks, db.albums, async () => {
        await db.tracks.bulkPut([track('t7', 'lib-a'), track('t8', 'lib-a')]);
        await db.albums.delete('a1');
        throw new Error('folder failed');
      })
      .catch(() => {});
    await expectCountsTrue();
    expect(counts.stats().tracks).toBe(4);
  });

  it('hold writes made while the tables were still being scanned', async () => {
    counts.forget();
    expect(counts.ready).toBe(false);
    await Promise.all([db.tracks.bulkPut([track('t1', 'lib-b'), track('t6', 'lib-a')]), db.albums.delete('a3')]);
    await vi.waitFor(() => expect(counts.ready).toBe(true));
    await expectCountsTrue();
  });

  it('scan again after writes through another connection', async () => {
    await truth.tracks.bulkAdd([track('w1', 'lib-b'), track('w2', 'lib-b')]);
    counts.forget();
    await vi.waitFor(() => expect(counts.ready).toBe(true));
    await expectCountsTrue();
  });

  it('stop telling of changes once nobody follows them', async () => {
    stop();
    const before = changes;
    await db.tracks.add(track('late', 'lib-a'));
    await db.tracks.get('late');
    expect(changes).toBe(before);
  });
});
