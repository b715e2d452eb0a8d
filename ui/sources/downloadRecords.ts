// The `downloads` rows: which tracks and albums are kept offline.
import { libraryDb, maxKey, minKey, type AlbumRecord, type DownloadRecord, type LibraryDb } from '../database/db';

export { isDownloaded } from '../database/queries';

export type DownloadType = DownloadRecord['type'];

export function putDownload(
  { itemId, type, offlineAt = new Date().toISOString() }: { itemId: string; type: DownloadType; offlineAt?: string },
  db: LibraryDb = libraryDb
): Promise<string> {
  return db.downloads.put({ itemId, type, offlineAt });
}

export function deleteDownload({ itemId }: { itemId: string }, db: LibraryDb = libraryDb): Promise<void> {
  return db.downloads.delete(itemId);
}

/** Whether the track has a "track" row: its file was copied by an offline download. */
export async function isTrackKeptOffline(trackId: string, db: LibraryDb = libraryDb): Promise<boolean> {
  return (await db.downloads.get(trackId))?.type === 'track';
}

export async function getDownloadedIds({ type }: { type: DownloadType }, db: LibraryDb = libraryDb): Promise<Set<string>> {
  return new Set((await db.downloads.where('type').equals(type).primaryKeys()) as string[]);
}

/** Offline albums, newest first; album rows that are gone are left out. */
export async function getOfflineAlbumsPage(
  { offset = 0, limit = 20 }: { offset?: number; limit?: number } = {},
  db: LibraryDb = libraryDb
): Promise<{ albums: AlbumRecord[]; hasMore: boolean }> {
  const rows = await db.downloads
    .where('[type+offlineAt]')
    .between(['album', minKey], ['album', maxKey])
    .reverse()
    .offset(offset)
    .limit(limit + 1)
    .toArray();
  const page = rows.slice(0, limit);
  const albums = await db.albums.bulkGet(page.map((row) => row.itemId));
  return { albums: albums.filter((album): album is AlbumRecord => album !== undefined), hasMore: rows.length > limit };
}
