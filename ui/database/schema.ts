// The declaration of the library database "zelvic": record types, every layout from version 44
// on and the step that brings each older layout forward. The workers build their own database
// objects from this module alone.
import { Dexie, type Table, type Transaction } from 'dexie';
import {
  albumDownloadV51,
  defaultMusicbrainzV50,
  mapAlbumOfflineV45,
  moveTrackSourceV48,
  relabelAlbumOfflineV46,
  relabelTrackOfflineV46,
  stampAlbumV47,
  trackDownloadV51,
  type OfflineDownload
} from './upgrades';

export const DATABASE_NAME = 'zelvic';
export const SCHEMA_VERSION = 53;

export type SourceType = 'filesystem' | 'smb' | 'dlna';

export interface TagPosition {
  no: number | null;
  of: number | null;
}

export interface FolderRecord {
  sourceId: string;
  id: string;
  title: string;
  path?: string;
  libraryId: string;
  sourceType: SourceType;
  userId?: string;
  updateDate: string;
  synced: number;
  /**
   * Folders of other libraries whose rows this folder's writes replaced (the same music in two
   * libraries gets the same ids): they are read again when this folder's library is deleted.
   */
  displaced?: { sourceId: string; libraryId: string }[];
}

export interface TrackRecord {
  trackId: string;
  albumId: string;
  artistId: string;
  libraryId?: string;
  sourceId?: string;
  sourceType?: SourceType;
  sourceRef?: string;
  sourceTrackId?: string;
  type?: string;
  indexType?: string;
  duration?: number;
  container?: string;
  codec?: string;
  sampleRate?: number;
  bitRate?: number;
  numberOfChannels?: number;
  lossless?: boolean;
  artists?: string[];
  title?: string;
  artist?: string;
  album?: string;
  year?: number;
  track?: TagPosition;
  disk?: TagPosition;
  genre?: string[];
  musicbrainz_trackid?: string;
  musicbrainz_recordingid?: string;
  musicbrainz_albumid?: string;
  musicbrainz_releasegroupid?: string;
  musicbrainz_artistid?: string[];
  musicbrainz_albumartistid?: string[];
  [tag: string]: unknown;
}

export interface MusicbrainzState {
  status: 'none' | 'partial' | 'tagged' | 'matched';
  source: null | 'file' | 'api';
  matchedAt: string | null;
}

export interface AlbumRecord {
  albumId: string;
  title?: string;
  albumartist?: string;
  albumartists?: string[];
  artistId?: string;
  albumArtistId?: string;
  mainReleaseType?: string;
  tracks?: number;
  duration?: number;
  libraryId?: string;
  sourceId?: string;
  sourceType?: SourceType;
  type?: string;
  indexType?: string;
  musicbrainz?: MusicbrainzState;
  updateDate?: string;
  synced?: number;
  covers?: string[];
  coverCheckedAt?: string | null;
  spotifyAlbumLink?: string;
  [field: string]: unknown;
}

export interface ArtistRecord {
  artistId: string;
  name: string;
  musicbrainz_artistid?: string | string[];
  libraryId?: string;
  [field: string]: unknown;
}

export interface LikeRecord {
  id?: number;
  itemId: string;
  type: 'album' | 'track';
  date: string;
}

export interface SelectionRecord {
  id?: number;
  key: string;
  lastUpdate: string;
  selectedIds: string[];
}

export interface LogRecord {
  id?: number;
  timestamp: number;
  operation: string;
  params: string;
  duration: number;
  slow?: boolean;
}

export interface PlaybackHistoryRecord {
  id?: number;
  trackId: string;
  albumId: string;
  timestamp: number;
  playbackDuration: number;
  playbackPercentage: number;
}

export interface PlaylistRecord {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
}

export interface PlaylistTrackRecord {
  id?: number;
  playlistId: string;
  trackId: string;
  position: number;
  addedAt: string;
}

export interface DownloadRecord {
  itemId: string;
  type: 'album' | 'track';
  offlineAt: string;
}

export interface RecommendationRecord {
  id?: number;
  startingItemId: string;
  startingItemType: string;
  date: string | number;
  finalList: { mbid: string; title: string; artist: string; year: number | string }[];
}

export interface LyricsRecord {
  trackId: string;
  content: string;
  language: string;
  createdAt: string;
  updatedAt: string;
}

export type LibraryDb = Dexie & {
  folders: Table<FolderRecord, string>;
  tracks: Table<TrackRecord, string>;
  albums: Table<AlbumRecord, string>;
  artists: Table<ArtistRecord, string>;
  likes: Table<LikeRecord, number>;
  selections: Table<SelectionRecord, number>;
  logs: Table<LogRecord, number>;
  playbackHistory: Table<PlaybackHistoryRecord, number>;
  playlists: Table<PlaylistRecord, string>;
  playlistTracks: Table<PlaylistTrackRecord, number>;
  downloads: Table<DownloadRecord, string>;
  recommendations: Table<RecommendationRecord, number>;
  lyrics: Table<LyricsRecord, string>;
};

/** Every table of the current layout, in the order the reset clears them. */
export const TABLE_NAMES = [
  'artists',
  'albums',
  'tracks',
  'folders',
  'likes',
  'selections',
  'logs',
  'playbackHistory',
  'playlists',
  'playlistTracks',
  'downloads',
  'recommendations',
  'lyrics'
] as const;

export type TableName = (typeof TABLE_NAMES)[number];

type Row = Record<string, unknown>;

// Each version lists only the tables it adds or changes, exactly as they were shipped.
export const SCHEMA_LAYOUTS: readonly (readonly [number, Readonly<Record<string, string>>])[] = [
  [
    44,
    {
      folders: 'sourceId,  synced, libraryId',
      tracks: 'trackId, albumId, artistId, libraryId, offline',
      albums: 'albumId, artistId, tracks, year, mainReleaseType, libraryId, offline',
      artists: 'artistId, name, libraryId',
      likes: '++id, itemId, type, [type+itemId], date',
      selections: '++id, key, lastUpdate',
      logs: '++id, timestamp, operation, params, duration',
      playbackHistory: '++id, trackId, albumId, timestamp'
    }
  ],
  [45, {}],
  [46, {}],
  [47, { albums: 'albumId, artistId, tracks, year, mainReleaseType, libraryId, offline, updateDate, offlineAt' }],
  [48, {}],
  [
    49,
    {
      playlists: 'id, name, createdAt, updatedAt',
      playlistTracks: '++id, [playlistId+position], [playlistId+trackId], playlistId, trackId, addedAt'
    }
  ],
  [50, {}],
  [51, { downloads: 'itemId, type, offlineAt, [type+offlineAt]' }],
  [52, { recommendations: '++id, startingItemId, startingItemType, date' }],
  [53, { lyrics: 'trackId, content, language, createdAt, updatedAt' }]
];

function eachRow(tx: Transaction, table: string, step: (row: Row) => void): Promise<number> {
  return tx.table(table).toCollection().modify((row: Row) => step(row));
}

const STEPS: Record<number, (tx: Transaction) => Promise<unknown>> = {
  45: (tx) => eachRow(tx, 'albums', mapAlbumOfflineV45),
  46: async (tx) => {
    await eachRow(tx, 'albums', relabelAlbumOfflineV46);
    await eachRow(tx, 'tracks', relabelTrackOfflineV46);
  },
  47: (tx) => {
    const now = new Date().toISOString();
    return eachRow(tx, 'albums', (album) => stampAlbumV47(album, now));
  },
  48: (tx) => eachRow(tx, 'tracks', moveTrackSourceV48),
  50: (tx) => eachRow(tx, 'albums', defaultMusicbrainzV50),
  51: async (tx) => {
    const now = new Date().toISOString();
    const albumRows: OfflineDownload[] = [];
    await eachRow(tx, 'albums', (album) => {
      const row = albumDownloadV51(album, now);
      if (row) albumRows.push(row);
      delete album.offline;
      delete album.offlineAt;
    });
    await tx.table('downloads').bulkPut(albumRows);
    const trackRows: OfflineDownload[] = [];
    await eachRow(tx, 'tracks', (track) => {
      const row = trackDownloadV51(track, now);
      if (row) trackRows.push(row);
      delete track.offline;
    });
    await tx.table('downloads').bulkPut(trackRows);
  }
};

/**
 * A database object with the full declaration. The page keeps one (`libraryDb`); each worker
 * makes its own, which is its own connection to the same database.
 */
export function createLibraryDb(name: string = DATABASE_NAME): LibraryDb {
  const db = new Dexie(name) as LibraryDb;
  for (const [version, layout] of SCHEMA_LAYOUTS) {
    const declared = db.version(version).stores(layout);
    const step = STEPS[version];
    if (step) declared.upgrade(step);
  }
  return db;
}

/** Open bounds for ranges over compound indexes. */
export const minKey = Dexie.minKey;
export const maxKey = Dexie.maxKey;
