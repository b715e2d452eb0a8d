// Likes of albums and tracks: one `likes` row per like, an item is liked while a row of its
// (type, itemId) pair exists.
import { libraryDb, type AlbumRecord, type LibraryDb, type LikeRecord } from '../database/db';

export type LikeType = LikeRecord['type'];

export interface LikeKey {
  itemId: string;
  type: LikeType;
}

function pair(db: LibraryDb, { itemId, type }: LikeKey) {
  return db.likes.where('[type+itemId]').equals([type, itemId]);
}

export function likeItem({ itemId, type }: LikeKey, db: LibraryDb = libraryDb): Promise<number> {
  return db.likes.add({ itemId, type, date: new Date().toISOString() });
}

export async function unlikeItem(key: LikeKey, db: LibraryDb = libraryDb): Promise<void> {
  await pair(db, key).delete();
}

export async function isLiked(key: LikeKey, db: LibraryDb = libraryDb): Promise<boolean> {
  return (await pair(db, key).count()) > 0;
}

/**
 * Read and write in one read-write transaction, so two quick clicks run one after the other and
 * cannot both add a row.
 */
export function toggleLike(key: LikeKey, db: LibraryDb = libraryDb): Promise<boolean> {
  return db.transaction('rw', db.likes, async () => {
    if (await isLiked(key, db)) {
      await unlikeItem(key, db);
      return false;
    }
    await likeItem(key, db);
    return true;
  });
}

/**
 * Liked albums, oldest like first; albums deleted since are left out, and an album that older
 * data holds two rows for is listed once.
 */
export async function getLikedAlbums(db: LibraryDb = libraryDb): Promise<AlbumRecord[]> {
  const rows = await db.likes.where('type').equals('album').toArray();
  const ids = [...new Set(rows.map((row) => row.itemId))];
  const albums = await db.albums.bulkGet(ids);
  return albums.filter((album): album is AlbumRecord => album !== undefined);
}

/** Liked albums, newest like first, each with its position as `index`. */
export async function listLikedAlbums(db: LibraryDb = libraryDb): Promise<(AlbumRecord & { index: number })[]> {
  return (await getLikedAlbums(db)).reverse().map((album, index) => ({ ...album, index }));
}
