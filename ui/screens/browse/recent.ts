// What the browse page draws from playback history: the albums and the tracks played last.
import { libraryDb, type AlbumRecord, type LibraryDb, type TrackRecord } from '../../database/db';
import { getAlbumPlayStats, listHistory } from '../../playback/history';

/** Each album once, the most recently played first. */
export async function getRecentAlbums(count = 6, db: LibraryDb = libraryDb): Promise<(AlbumRecord & { index: number })[]> {
  const stats = await getAlbumPlayStats({ limit: 100 });
  const albums = await db.albums.bulkGet(stats.map((s) => s.albumId));
  return albums
    .filter((album): album is AlbumRecord => album !== undefined)
    .slice(0, count)
    .map((album, index) => ({ ...album, index }));
}

export type RecentTrack = TrackRecord & { index: number; historyTimestamp: number };

/** The last plays, repeats included; tracks deleted since are left out. */
export async function getRecentTracks(count = 5, db: LibraryDb = libraryDb): Promise<RecentTrack[]> {
  const entries = await listHistory({ limit: count });
  const tracks = await db.tracks.bulkGet(entries.map((entry) => entry.trackId));
  const recent: RecentTrack[] = [];
  tracks.forEach((track, position) => {
    if (track) recent.push({ ...track, index: position, historyTimestamp: entries[position].timestamp });
  });
  return recent;
}
