import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type AlbumRecord } from '../database/db';
import { isLiked, listLikedAlbums, toggleLike, unlikeItem } from './likes';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

const album = (albumId: string) => ({ albumId, title: albumId }) as AlbumRecord;

describe('likes', () => {
  it('toggleLike likes, then unlikes, and tells the new state', async () => {
    const key = { itemId: 'album-a', type: 'album' } as const;
    expect(await toggleLike(key)).toBe(true);
    expect(await isLiked(key)).toBe(true);
    expect(await isLiked({ itemId: 'album-a', type: 'track' })).toBe(false);
    expect(await toggleLike(key)).toBe(false);
    expect(await isLiked(key)).toBe(false);
  });

  it('a double click leaves one row, never two', async () => {
    const key = { itemId: 'track-a', type: 'track' } as const;
    await Promise.all([toggleLike(key), toggleLike(key), toggleLike(key)]);
    expect(await db.likes.count()).toBe(1);
  });

  it('unlike removes every row of the pair, duplicates of older data included', async () => {
    const date = new Date().toISOString();
    await db.likes.bulkAdd([
      { itemId: 'album-a', type: 'album', date },
      { itemId: 'album-a', type: 'album', date },
      { itemId: 'album-a', type: 'track', date }
    ]);
    await unlikeItem({ itemId: 'album-a', type: 'album' });
    expect((await db.likes.toArray()).map((row) => row.type)).toEqual(['track']);
  });

  it('listLikedAlbums answers the newest like first, without deleted albums or repeats', async () => {
    await db.albums.bulkAdd([album('album-a'), album('album-b'), album('album-c')]);
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      for (const [i, id] of ['album-a', 'album-b', 'album-gone', 'album-c'].entries()) {
        vi.setSystemTime(1_700_000_000_000 + i * 1000);
        await toggleLike({ itemId: id, type: 'album' });
      }
    } finally {
      vi.useRealTimers();
    }
    await db.likes.add({ itemId: 'album-a', type: 'album', date: new Date().toISOString() });
    await toggleLike({ itemId: 'album-b', type: 'track' });
    expect((await listLikedAlbums()).map(({ albumId, index }) => [albumId, index])).toEqual([
      ['album-c', 0],
      ['album-b', 1],
      ['album-a', 2]
    ]);
  });
});
