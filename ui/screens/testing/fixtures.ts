// Small libraries and database rows for the screens' component tests.
import type { AlbumRecord, TrackRecord } from '../../database/db';
import { libraryDb as db } from '../../database/db';
import { addLibrary, clearLibraries, type LibraryRecord } from '../../sources/libraries';

/** "up": a present folder; "down": a media server nobody answers for; "off": disabled. */
export function useLibraries(extra: Partial<LibraryRecord>[] = []): void {
  clearLibraries();
  const libraries: Partial<LibraryRecord>[] = [
    { libraryId: 'up', type: 'filesystem', enabled: true, pathAvailable: true, rootPath: '/music' },
    { libraryId: 'down', type: 'dlna', enabled: true, lanAvailable: false, tailscaleAvailable: false },
    { libraryId: 'off', type: 'dlna', enabled: false, lanAvailable: true },
    ...extra
  ];
  const log = console.log;
  console.log = () => {};
  try {
    for (const library of libraries) addLibrary(library);
  } finally {
    console.log = log;
  }
}

export async function clearDb(): Promise<void> {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
}

export const track = (trackId: string, fields: Partial<TrackRecord> = {}): TrackRecord => ({
  trackId,
  albumId: 'album-1',
  artistId: 'artist-1',
  libraryId: 'up',
  title: `Title ${trackId}`,
  artist: 'Artist',
  album: 'Album',
  track: { no: 1, of: 9 },
  disk: { no: 1, of: 1 },
  ...fields
});

export const album = (albumId: string, fields: Partial<AlbumRecord> = {}): AlbumRecord => ({
  albumId,
  title: `Album ${albumId}`,
  albumartist: 'Artist',
  artistId: 'artist-1',
  libraryId: 'up',
  tracks: 9,
  year: 2001,
  mainReleaseType: 'album',
  updateDate: '2026-01-01T00:00:00.000Z',
  musicbrainz: { status: 'none', source: null, matchedAt: null },
  ...fields
});
