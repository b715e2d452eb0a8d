// Stand-in until the offline downloads land: only the reads the library screens use.
import { libraryDb, type AlbumRecord } from '../database/db';

export async function isDownloaded({ itemId }: { itemId: string }): Promise<boolean> {
  return (await libraryDb.downloads.where('itemId').equals(itemId).count()) > 0;
}

export async function getDownloadedIds({ type }: { type: 'album' | 'track' }): Promise<Set<string>> {
  return new Set(await libraryDb.downloads.where('type').equals(type).primaryKeys());
}

export async function getOfflineAlbumsPage({ offset = 0, limit = 20 }: { offset?: number; limit?: number } = {}): Promise<{
  albums: AlbumRecord[];
  hasMore: boolean;
}> {
  const rows = await libraryDb.downloads
    .where('[type+offlineAt]')
    .between(['album', ''], ['album', '\uffff'])
    .reverse()
    .offset(offset)
    .limit(limit + 1)
    .toArray();
  const albums = (await libraryDb.albums.bulkGet(rows.slice(0, limit).map((row) => row.itemId))).filter(
    (album): album is AlbumRecord => album !== undefined
  );
  return { albums, hasMore: rows.length > limit };
}
