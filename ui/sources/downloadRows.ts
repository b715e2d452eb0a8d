// What the downloads page shows of each queued entry: the album it names, or failing that a
// track of that id.
import { libraryDb, type LibraryDb } from '../database/db';

export interface DownloadRow {
  albumId: string;
  title: string;
  artist: string;
}

export async function resolveDownloadRows(albumIds: string[], db: LibraryDb = libraryDb): Promise<DownloadRow[]> {
  const [albums, tracks] = await Promise.all([db.albums.bulkGet(albumIds), db.tracks.bulkGet(albumIds)]);
  return albumIds.map((albumId, i) => {
    const album = albums[i];
    const track = album ? undefined : tracks[i];
    const title = album ? album.title : track?.title;
    const artist = album ? album.albumartist : track?.artist;
    return { albumId, title: title || 'Unknown Title', artist: artist || 'Unknown Artist' };
  });
}
