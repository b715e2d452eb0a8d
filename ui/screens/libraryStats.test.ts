import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { libraryCountsOf } from '../database/counts';
import { libraryDb as db, type AlbumRecord } from '../database/db';
import { getLibraryStats, readLibraryStats, type LibraryStats } from './libraryStats';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  const album = (albumId: string, libraryId: string, mainReleaseType: string) => ({ albumId, libraryId, mainReleaseType }) as AlbumRecord;
  await db.albums.bulkAdd([album('1', 'a', 'album'), album('2', 'a', 'ep'), album('3', 'b', 'album'), album('4', 'b', 'single'), album('5', 'b', '')]);
  await db.artists.bulkAdd([{ artistId: 'x', name: 'X', libraryId: 'b' }]);
  await db.tracks.bulkAdd([{ trackId: 't', albumId: '1', artistId: 'x', libraryId: 'a' }]);
});

describe('library counts', () => {
  it.each([
    [undefined, { artists: 1, albums: 5, tracks: 1, lps: 2, eps: 1, singles: 1 }],
    ['a', { artists: 0, albums: 2, tracks: 1, lps: 1, eps: 1, singles: 0 }],
    ['b', { artists: 1, albums: 3, tracks: 0, lps: 1, eps: 0, singles: 1 }]
  ])('of library %s, counted in the database and kept in memory', async (libraryId, expected) => {
    expect(await readLibraryStats({ libraryId })).toEqual(expected);
    const kept = libraryCountsOf(db)!;
    const stop = kept.follow(() => {});
    await expect.poll(() => kept.ready).toBe(true);
    expect(await readLibraryStats({ libraryId })).toEqual(expected);
    stop();
    kept.forget();
  });

  it('answer again when an album is written', async () => {
    const seen: LibraryStats[] = [];
    const subscription = getLibraryStats({ libraryId: 'a' }).subscribe((stats) => seen.push(stats));
    await expect.poll(() => seen.length).toBe(1);
    await db.albums.add({ albumId: '6', libraryId: 'a', mainReleaseType: 'album' });
    await expect.poll(() => seen.at(-1)?.lps).toBe(2);
    subscription.unsubscribe();
    const answers = seen.length;
    await db.albums.add({ albumId: '7', libraryId: 'a', mainReleaseType: 'album' });
    await db.albums.get('7');
    expect(seen).toHaveLength(answers);
  });
});
