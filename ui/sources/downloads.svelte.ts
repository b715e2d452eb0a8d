// Stand-in until the offline downloads land: an empty queue and the reads the library screens use.
import { libraryDb, type AlbumRecord } from '../database/db';

export interface DownloadEntry {
  albumId: string;
  tracks: unknown[];
  progress: number;
}

export const downloadQueue = $state<DownloadEntry[]>([]);

export function isDownloadQueueBusy(): boolean {
  return false;
}

export async function resumeDownloadQueue(): Promise<void> {}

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
