// The album and artist routes' data, read before the page is drawn.
import { error } from '@sveltejs/kit';
import { libraryDb, type AlbumRecord, type ArtistRecord, type LibraryDb, type TrackRecord } from '../../database/db';
import { getAlbumTracks } from '../../database/queries';

export type ListedTrack = TrackRecord & { index: string };
export type ListedAlbum = AlbumRecord & { index: string };

export interface AlbumPageData {
  album: AlbumRecord;
  tracks: ListedTrack[];
}

export function listTracks(tracks: TrackRecord[]): ListedTrack[] {
  return tracks.map((track) => ({ ...track, index: track.trackId }));
}

export async function loadAlbumPage(albumId: string, db: LibraryDb = libraryDb): Promise<AlbumPageData> {
  const album = await db.albums.get(albumId);
  if (!album) error(404, `Album not found: ${albumId}`);
  return { album, tracks: listTracks(await getAlbumTracks({ albumId }, db)) };
}

export interface ArtistPageData {
  artist: ArtistRecord | undefined;
  albums: ListedAlbum[];
}

const yearOf = (album: AlbumRecord) => (typeof album.year === 'number' ? album.year : Number.POSITIVE_INFINITY);

/** The albums whose album artist is the artist, earliest year first. */
export async function loadArtistPage(artistId: string, db: LibraryDb = libraryDb): Promise<ArtistPageData> {
  const [artist, rows] = await Promise.all([db.artists.get(artistId), db.albums.where('artistId').equals(artistId).toArray()]);
  const albums = rows.sort((a, b) => yearOf(a) - yearOf(b)).map((album) => ({ ...album, index: album.albumId }));
  console.info('LOADED ARTIST |', artist, albums.length);
  return { artist, albums };
}
