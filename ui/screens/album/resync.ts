// An album read only in the fast import pass is read again in full when its page opens.
import type { AlbumRecord } from '../../database/db';
import { getAlbumTracks } from '../../database/queries';
import { syncFolder } from '../../sources/import';
import { listTracks, type AlbumPageData } from './load';

export function needsResync(album: AlbumRecord): boolean {
  return album.synced === 1;
}

/**
 * Every file of the album's folder, written anew. The tracks are listed as the page lists them
 * when it opens (by disc and track), not in the order the folder was read.
 */
export async function resyncAlbum(album: AlbumRecord): Promise<AlbumPageData> {
  const { libraryId, sourceId } = album;
  console.info('ALBUM PAGE | Start resync...', { libraryId, sourceId });
  if (!libraryId || !sourceId) throw new Error(`Album has no folder to read: ${album.albumId}`);
  const result = await syncFolder({ sourceId, libraryId, fast: false });
  console.info('ALBUM PAGE | Resynced |', {
    album: result.album,
    artists: result.artists,
    errors: result.addedIds.errors,
    skipped: result.addedIds.skipped
  });
  return { album: result.album, tracks: listTracks(await getAlbumTracks({ albumId: result.album.albumId })) };
}
