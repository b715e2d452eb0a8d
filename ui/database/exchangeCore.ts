// Building and reading the library exchange file against one database connection. The page and
// the two workers share this code; nothing here touches page-only storage.
import { format } from 'date-fns';
import type {
  AlbumRecord,
  ArtistRecord,
  DownloadRecord,
  LibraryDb,
  LikeRecord,
  LyricsRecord,
  PlaybackHistoryRecord,
  TrackRecord
} from './schema';
import {
  albumDownloadV51,
  defaultMusicbrainzV50,
  mapAlbumOfflineV45,
  moveTrackSourceV48,
  relabelAlbumOfflineV46,
  relabelTrackOfflineV46,
  stampAlbumV47,
  trackDownloadV51
} from './upgrades';

/** The library entries as the exchange file carries them (the libraries store's records). */
export interface ExchangeLibrary {
  libraryId?: string;
  UDN?: string;
  id?: string;
  type?: string;
  importedAt?: string;
  password?: string;
  [field: string]: unknown;
}

/** Keys 1 to 17 of the file: what a worker builds. */
export interface DatabaseExportBody {
  version: number;
  export_date: string;
  total_albums: number;
  total_tracks: number;
  total_artists: number;
  total_likes: number;
  total_downloads: number;
  total_offline_albums: number;
  total_offline_tracks: number;
  total_lyrics: number;
  artists: ArtistRecord[];
  albums: AlbumRecord[];
  tracks: TrackRecord[];
  likes: LikeRecord[];
  playbackHistory: PlaybackHistoryRecord[];
  downloads: DownloadRecord[];
  lyrics: LyricsRecord[];
}

export interface DatabaseExport extends DatabaseExportBody {
  dlna_libraries: ExchangeLibrary[];
}

/** A file as read: any part may be missing, and older versions carry older fields. */
export type DatabaseImport = Partial<Omit<DatabaseExport, 'version' | 'artists' | 'albums' | 'tracks' | 'likes' | 'playbackHistory' | 'downloads' | 'lyrics' | 'dlna_libraries'>> & {
  /** A number as written; other editions have written it as a digit text. */
  version?: number | string | null;
  artists?: Record<string, unknown>[];
  albums?: Record<string, unknown>[];
  tracks?: Record<string, unknown>[];
  likes?: Record<string, unknown>[];
  playbackHistory?: Record<string, unknown>[];
  downloads?: Record<string, unknown>[];
  lyrics?: Record<string, unknown>[];
  dlna_libraries?: ExchangeLibrary[];
  [key: string]: unknown;
};

export interface ImportOutcome {
  filteredLibraries: ExchangeLibrary[] | null;
  importedAt: string;
}

export const EXPORT_DATE_PATTERN = 'yyyy-MM-dd_HH:mm';
export const IMPORT_DATE_PATTERN = 'yyyy-MM-dd HH:mm';

export async function buildDatabaseExport(db: LibraryDb): Promise<DatabaseExportBody> {
  const [albums, tracks, artists, likes, playbackHistory, downloads, lyrics] = await Promise.all([
    db.albums.toArray(),
    db.tracks.toArray(),
    db.artists.toArray(),
    db.likes.toArray(),
    db.playbackHistory.toArray(),
    db.downloads.toArray(),
    db.lyrics.toArray()
  ]);
  return {
    version: db.verno,
    export_date: format(new Date(), EXPORT_DATE_PATTERN),
    total_albums: albums.length,
    total_tracks: tracks.length,
    total_artists: artists.length,
    total_likes: likes.length,
    total_downloads: downloads.length,
    total_offline_albums: downloads.filter((d) => d.type === 'album').length,
    total_offline_tracks: downloads.filter((d) => d.type === 'track').length,
    total_lyrics: lyrics.length,
    artists,
    albums,
    tracks,
    likes,
    playbackHistory,
    downloads,
    lyrics
  };
}

// The database upgrades applied to a file; every step tolerates a missing list.
const JSON_STEPS: Record<number, (data: DatabaseImport) => void> = {
  45: (data) => data.albums?.forEach(mapAlbumOfflineV45),
  46: (data) => {
    data.albums?.forEach(relabelAlbumOfflineV46);
    data.tracks?.forEach(relabelTrackOfflineV46);
  },
  47: (data) => {
    const now = new Date().toISOString();
    data.albums?.forEach((album) => stampAlbumV47(album, now));
  },
  48: (data) => data.tracks?.forEach(moveTrackSourceV48),
  50: (data) => data.albums?.forEach(defaultMusicbrainzV50),
  // Unlike the database step, the records keep their offline fields here.
  51: (data) => {
    if (Array.isArray(data.downloads)) return;
    const now = new Date().toISOString();
    const rows = [
      ...(data.albums ?? []).map((album) => albumDownloadV51(album, now)),
      ...(data.tracks ?? []).map((track) => trackDownloadV51(track, now))
    ];
    data.downloads = rows.filter((row) => row !== undefined) as unknown as Record<string, unknown>[];
  },
  53: (data) => {
    data.lyrics ??= [];
  }
};

/**
 * The file's schema version as a number: a digit text ("50") counts as its number, a missing
 * or zero version as 44; anything else is refused, since no step could be chosen for it.
 */
export function fileVersionOf(data: DatabaseImport): number {
  const raw: unknown = data.version;
  if (raw === undefined || raw === null || raw === 0 || raw === '') return 44;
  const version = typeof raw === 'string' && /^\s*\d+\s*$/.test(raw) ? Number(raw) : raw;
  if (typeof version !== 'number' || !Number.isSafeInteger(version) || version < 0) {
    throw new Error(`IMPORT JSON | Unsupported file version: ${JSON.stringify(raw)}`);
  }
  return version || 44;
}

/** Brings a file of an older version forward in place; a newer file only takes the target. */
export function migrateDatabaseJson(data: DatabaseImport, target: number): DatabaseImport {
  const from = fileVersionOf(data);
  for (let v = from + 1; v <= target; v++) {
    const step = JSON_STEPS[v];
    if (!step) continue;
    console.log(`IMPORT MIGRATION | Running migration for v${v}`);
    step(data);
  }
  data.version = target;
  return data;
}

const listOf = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value : []);

/**
 * Rows of likes and history carry the writing database's counters as ids; taken over as they
 * are they would overwrite unrelated local rows. They get new ids, and an entry already held
 * (same item liked, same track started at the same time) is not added twice.
 */
function notYetHeld<T extends { id?: number }>(
  held: T[],
  rows: Record<string, unknown>[],
  identity: (row: Record<string, unknown>) => string
): T[] {
  const seen = new Set(held.map((row) => identity(row as Record<string, unknown>)));
  const fresh: T[] = [];
  for (const { id: _id, ...row } of rows) {
    const key = identity(row);
    if (seen.has(key)) continue;
    seen.add(key);
    fresh.push(row as unknown as T);
  }
  return fresh;
}

const likeIdentity = (like: Record<string, unknown>) => `${like.type}\u0000${like.itemId}`;
const playIdentity = (entry: Record<string, unknown>) => `${entry.trackId}\u0000${entry.timestamp}`;

/** Migrates the file in place and writes it in one transaction: all of it or nothing. */
export async function importDatabaseJson(data: DatabaseImport, target: number, db: LibraryDb): Promise<ImportOutcome> {
  console.log('IMPORT JSON | Input version:', data.version);
  migrateDatabaseJson(data, target);
  console.log('IMPORT JSON | Migrated version:', data.version);

  const artists = listOf(data.artists);
  const albums = listOf(data.albums);
  const tracks = listOf(data.tracks);
  const likes = listOf(data.likes);
  const playbackHistory = listOf(data.playbackHistory);
  const downloads = listOf(data.downloads);
  const lyrics = listOf(data.lyrics);
  const libraries = data.dlna_libraries;
  console.log('IMPORT JSON |', {
    artists: artists.length,
    albums: albums.length,
    tracks: tracks.length,
    likes: likes.length,
    playbackHistory: playbackHistory.length,
    downloads: downloads.length,
    lyrics: lyrics.length
  });

  // Folder libraries belong to the device that wrote the file.
  const excluded = new Set<unknown>();
  const list = Array.isArray(libraries) ? libraries : [];
  for (const library of list) {
    if (library.type === 'filesystem') excluded.add(library.libraryId ?? library.id ?? library.UDN);
  }
  console.log('IMPORT JSON |', { excludedLibraries: [...excluded] });
  const filteredLibraries = Array.isArray(libraries) ? libraries.filter((l) => l.type !== 'filesystem') : null;
  const kept = (rows: Record<string, unknown>[]) => rows.filter((row) => !excluded.has(row.libraryId));

  console.log('IMPORT JSON | Start import transaction.');
  const tables = [db.artists, db.albums, db.tracks, db.likes, db.playbackHistory, db.downloads, db.lyrics];
  await db.transaction('rw', tables, async () => {
    await Promise.all([
      db.artists.bulkPut(kept(artists) as unknown as ArtistRecord[]),
      db.albums.bulkPut(kept(albums) as unknown as AlbumRecord[]),
      db.tracks.bulkPut(kept(tracks) as unknown as TrackRecord[]),
      db.likes.toArray().then((held) => notYetHeld(held, likes, likeIdentity)).then((rows) => db.likes.bulkAdd(rows)),
      db.playbackHistory
        .toArray()
        .then((held) => notYetHeld(held, playbackHistory, playIdentity))
        .then((rows) => db.playbackHistory.bulkAdd(rows)),
      db.downloads.bulkPut(downloads as unknown as DownloadRecord[]),
      db.lyrics.bulkPut(lyrics as unknown as LyricsRecord[])
    ]);
  });
  return { filteredLibraries, importedAt: format(new Date(), IMPORT_DATE_PATTERN) };
}

/** The parsed JSON text of a file's bytes; an empty or null file is no data. */
export function parseDatabaseBytes(bytes: Uint8Array): DatabaseImport {
  const text = new TextDecoder().decode(bytes);
  if (text.trim() === '') throw new Error('IMPORT JSON | No data provided');
  const data = JSON.parse(text) as DatabaseImport | null;
  if (!data) throw new Error('IMPORT JSON | No data provided');
  return data;
}

export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
