// Bulk writers of the import: many records per call, each refusal collected per record instead
// of aborting the transaction.
import { Dexie, type IndexableType, type Table } from 'dexie';
import { libraryCountsOf } from './counts';
import { libraryDb, type AlbumRecord, type ArtistRecord, type LibraryDb, type TrackRecord } from './db';

export interface BulkWriteError<T> {
  item: T;
  message: string;
}

export interface BulkWriteResult<T> {
  /** Keys of the records written, in item order. */
  ids: IndexableType[];
  /** Records refused because their key exists already. */
  skipped: T[];
  errors: BulkWriteError<T>[];
}

function isValidKey(value: unknown): boolean {
  if (typeof value === 'string') return true;
  if (typeof value === 'number') return !Number.isNaN(value);
  if (value instanceof Date) return !Number.isNaN(value.getTime());
  if (Array.isArray(value)) return value.every(isValidKey);
  return ArrayBuffer.isView(value) || value instanceof ArrayBuffer;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error || error instanceof DOMException) return error.message || error.name;
  return String(error);
}

/**
 * Writes every item at once; the database refuses a record without a usable key by throwing,
 * which would stop the whole batch, so such records are refused here first.
 */
export async function writeEach<T>(table: Table<T, IndexableType>, items: T[], mode: 'add' | 'put'): Promise<BulkWriteResult<T>> {
  const { keyPath, auto } = table.schema.primKey;
  const keyName = typeof keyPath === 'string' ? keyPath : undefined;
  const keyOf = (item: T) => (keyName ? (item as Record<string, unknown>)[keyName] : undefined);
  const result: BulkWriteResult<T> = { ids: [], skipped: [], errors: [] };
  const writable: T[] = [];
  for (const item of items) {
    if (keyName && !auto && !isValidKey(keyOf(item))) {
      result.errors.push({ item, message: `DataError: the record has no valid key "${keyName}"` });
    } else {
      writable.push(item);
    }
  }
  if (writable.length === 0) return result;
  let keys: (IndexableType | undefined)[];
  let failures: Record<number, unknown> = {};
  try {
    keys = mode === 'add' ? await table.bulkAdd(writable, { allKeys: true }) : await table.bulkPut(writable, { allKeys: true });
  } catch (error) {
    if (!(error instanceof Dexie.BulkError)) throw error;
    failures = error.failuresByPos;
    keys = writable.map((item) => keyOf(item) as IndexableType | undefined);
  }
  writable.forEach((item, i) => {
    const failure = failures[i];
    if (failure === undefined) {
      if (keys[i] !== undefined) result.ids.push(keys[i]!);
    } else if ((failure as { name?: string }).name === 'ConstraintError') {
      result.skipped.push(item);
    } else {
      result.errors.push({ item, message: errorMessage(failure) });
    }
  });
  return result;
}

/** Adds one `logs` row for a non-empty list; a failed write is only printed. */
export async function writeLogRows(operation: string, list: unknown[], db: LibraryDb = libraryDb): Promise<void> {
  if (list.length === 0) return;
  try {
    await db.logs.add({ timestamp: Date.now(), operation, params: JSON.stringify(list), duration: 0 });
  } catch (error) {
    console.error('Failed to write logs to DB', error);
  }
}

export interface AddToCollectionResult<T> {
  added: number;
  ids: IndexableType[];
  skipped: number;
  errors: BulkWriteError<T>[];
}

/** Adds items stamped with one update time; an item whose key exists keeps the stored row. */
export async function addToCollection<T extends object>(
  {
    collection,
    items,
    synced = 0
  }: { collection: Table<T, any> | string; items: T[]; synced?: number },
  db: LibraryDb = libraryDb
): Promise<AddToCollectionResult<T>> {
  const table = (typeof collection === 'string' ? db.table(collection) : db.table(collection.name)) as Table<T, IndexableType>;
  const updateDate = new Date().toISOString();
  const stamped = items.map((item) => ({ ...item, updateDate, synced }));
  return db.transaction('rw', [table, db.logs], async () => {
    const written = await writeEach(table, stamped, 'add');
    await writeLogRows(`UPDATE_LIBRARY_${table.name}`, written.errors, db);
    return { added: written.ids.length, ids: written.ids, skipped: written.skipped.length, errors: written.errors };
  });
}

export interface Collision {
  table: 'albums' | 'tracks';
  id: string;
  previous: string;
  next: string;
}

export interface WriteAlbumResult {
  albumId?: string;
  artistsIds: IndexableType[];
  tracksIds: IndexableType[];
  errors: { tracks: BulkWriteError<TrackRecord>[]; artists: BulkWriteError<ArtistRecord>[] };
  skipped: { artists: number; tracks: number };
  /** Rows of another source that this write replaced under the same id. */
  collisions: { albums: number; tracks: number };
  /** The folders (`sourceId` and `libraryId`) of other libraries whose album or tracks this write replaced. */
  displaced: { sourceId: string; libraryId: string }[];
}

interface StoredRows {
  album: AlbumRecord | undefined;
  tracks: (TrackRecord | undefined)[];
}

/**
 * The stored rows under the write's keys. Once the transaction is under way, a track key that
 * no committed row has and that the transaction has not put yet is not read: most tracks of an
 * import are new.
 */
async function readStored(db: LibraryDb, album: AlbumRecord, keyed: TrackRecord[], known?: { album: AlbumRecord | undefined }, underway?: UnderWay): Promise<StoredRows> {
  const kept = underway && libraryCountsOf(db);
  const read = kept ? keyed.filter((t) => kept.hasRow('tracks', t.trackId) !== false || underway.tracksPut.has(t.trackId)) : keyed;
  const [stored, found] = await Promise.all([
    known ? known.album : typeof album.albumId === 'string' ? db.albums.get(album.albumId) : undefined,
    read.length === 0 ? [] : db.tracks.bulkGet(read.map((t) => t.trackId))
  ]);
  if (read.length === keyed.length) return { album: stored, tracks: found };
  const byKey = new Map(read.map((t, i) => [t.trackId, found[i]]));
  return { album: stored, tracks: keyed.map((t) => byKey.get(t.trackId)) };
}

/**
 * The ids are derived from tags, so two different files can share one; the later write wins as
 * on every device, but each such replacement is counted and logged.
 */
function findCollisions(album: AlbumRecord, keyed: TrackRecord[], stored: StoredRows): Collision[] {
  const collisions: Collision[] = [];
  const previousAlbum = stored.album?.sourceId;
  if (previousAlbum !== undefined && album.sourceId !== undefined && previousAlbum !== album.sourceId) {
    collisions.push({ table: 'albums', id: album.albumId, previous: previousAlbum, next: album.sourceId });
  }
  const seen = new Map<string, string | undefined>();
  keyed.forEach((track, i) => {
    const previous = seen.has(track.trackId) ? seen.get(track.trackId) : stored.tracks[i]?.sourceRef;
    if (previous !== undefined && track.sourceRef !== undefined && previous !== track.sourceRef) {
      collisions.push({ table: 'tracks', id: track.trackId, previous, next: track.sourceRef });
    }
    seen.set(track.trackId, track.sourceRef);
  });
  return collisions;
}

/** Where the replaced rows of other libraries came from, each folder once. */
function displacedBy(album: AlbumRecord, stored: StoredRows): { sourceId: string; libraryId: string }[] {
  const found = new Map<string, { sourceId: string; libraryId: string }>();
  for (const row of [stored.album, ...stored.tracks]) {
    if (!row?.sourceId || !row.libraryId || row.libraryId === album.libraryId) continue;
    found.set(`${row.libraryId}\u0000${row.sourceId}`, { sourceId: row.sourceId, libraryId: row.libraryId });
  }
  return [...found.values()];
}

export interface AlbumRows {
  artists: ArtistRecord[];
  album: AlbumRecord;
  tracks: TrackRecord[];
  synced: number;
  /** The stored album row as this write finds it, when the caller has read it already. */
  stored?: { album: AlbumRecord | undefined };
  /** Given once the caller's transaction has had an answer, so every one before it has ended. */
  underway?: UnderWay;
}

export interface UnderWay {
  /** Track keys put earlier in the transaction; each write adds its own. */
  tracksPut: Set<string>;
}

/** One album's rows in a transaction of their own. */
export function writeAlbum(input: AlbumRows, db: LibraryDb = libraryDb): Promise<WriteAlbumResult> {
  return db.transaction('rw', [db.albums, db.artists, db.tracks, db.logs], () => writeAlbumRows(input, db));
}

/**
 * The album, then its artists, then its tracks, inside the caller's transaction over albums,
 * artists, tracks and logs. Requests of one transaction run in the order they were made, so all
 * are made at once: the reads see the rows as they were, and each group is written after the one
 * before it without waiting for a round trip in between.
 */
export async function writeAlbumRows({ artists, album, tracks, synced, stored: known, underway }: AlbumRows, db: LibraryDb = libraryDb): Promise<WriteAlbumResult> {
  const keyed = tracks.filter((t) => typeof t.trackId === 'string');
  const reading = readStored(db, album, keyed, known, underway);
  for (const track of keyed) underway?.tracksPut.add(track.trackId);
  const [stored, albums, artistRows, trackRows] = await Promise.all([
    reading,
    writeEach(db.albums as Table<AlbumRecord, IndexableType>, [{ ...album, synced }], 'put'),
    writeEach(db.artists as Table<ArtistRecord, IndexableType>, artists, 'put'),
    writeEach(db.tracks as Table<TrackRecord, IndexableType>, tracks, 'put')
  ]);
  const collisions = findCollisions(album, keyed, stored);
  await Promise.all([
    writeLogRows('WRITE_ALBUM_ALBUMS', albums.errors, db),
    writeLogRows('WRITE_ALBUM_ARTISTS', artistRows.errors, db),
    writeLogRows('WRITE_ALBUM_TRACKS', trackRows.errors, db),
    writeLogRows('WRITE_ALBUM_COLLISIONS', collisions, db)
  ]);
  return {
    albumId: albums.ids[0] as string | undefined,
    artistsIds: artistRows.ids,
    tracksIds: trackRows.ids,
    errors: { tracks: trackRows.errors, artists: artistRows.errors },
    skipped: { artists: artistRows.skipped.length, tracks: trackRows.skipped.length },
    collisions: {
      albums: collisions.filter((c) => c.table === 'albums').length,
      tracks: collisions.filter((c) => c.table === 'tracks').length
    },
    displaced: displacedBy(album, stored)
  };
}
