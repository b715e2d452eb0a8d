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

/** What became of one item of a bulk write. */
type ItemOutcome = { key?: IndexableType } | { skipped: true } | { error: string };

/**
 * Writes every item at once; the database refuses a record without a usable key by throwing,
 * which would stop the whole batch, so such records are refused here first.
 */
async function writeItems<T>(table: Table<T, IndexableType>, items: T[], mode: 'add' | 'put'): Promise<ItemOutcome[]> {
  const { keyPath, auto } = table.schema.primKey;
  const keyName = typeof keyPath === 'string' ? keyPath : undefined;
  const keyOf = (item: T) => (keyName ? (item as Record<string, unknown>)[keyName] : undefined);
  const outcomes: ItemOutcome[] = [];
  const writable: T[] = [];
  const at: number[] = [];
  items.forEach((item, i) => {
    if (keyName && !auto && !isValidKey(keyOf(item))) {
      outcomes[i] = { error: `DataError: the record has no valid key "${keyName}"` };
    } else {
      writable.push(item);
      at.push(i);
    }
  });
  if (writable.length === 0) return outcomes;
  let keys: (IndexableType | undefined)[];
  let failures: Record<number, unknown> = {};
  try {
    keys = mode === 'add' ? await table.bulkAdd(writable, { allKeys: true }) : await table.bulkPut(writable, { allKeys: true });
  } catch (error) {
    if (!(error instanceof Dexie.BulkError)) throw error;
    failures = error.failuresByPos;
    keys = writable.map((item) => keyOf(item) as IndexableType | undefined);
  }
  at.forEach((item, i) => {
    const failure = failures[i];
    if (failure === undefined) outcomes[item] = { key: keys[i] };
    else if ((failure as { name?: string }).name === 'ConstraintError') outcomes[item] = { skipped: true };
    else outcomes[item] = { error: errorMessage(failure) };
  });
  return outcomes;
}

function resultOf<T>(items: T[], outcomes: ItemOutcome[]): BulkWriteResult<T> {
  const result: BulkWriteResult<T> = { ids: [], skipped: [], errors: [] };
  items.forEach((item, i) => {
    const outcome = outcomes[i];
    if ('error' in outcome) result.errors.push({ item, message: outcome.error });
    else if ('skipped' in outcome) result.skipped.push(item);
    else if (outcome.key !== undefined) result.ids.push(outcome.key);
  });
  return result;
}

/** Writes every item at once, each refusal collected per item. */
export async function writeEach<T>(table: Table<T, IndexableType>, items: T[], mode: 'add' | 'put'): Promise<BulkWriteResult<T>> {
  return resultOf(items, await writeItems(table, items, mode));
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

/** One album's rows inside the caller's transaction, as `writeAlbumsRows` writes them. */
export async function writeAlbumRows(input: AlbumRows, db: LibraryDb = libraryDb): Promise<WriteAlbumResult> {
  const [result] = await writeAlbumsRows([input], db);
  return result;
}

/**
 * The stored rows under each album's keys, as the albums before it in the list leave them. Once
 * the transaction is under way, a track key that no committed row has and that the transaction
 * has not put yet is not read: most tracks of an import are new.
 */
async function readStored(db: LibraryDb, list: AlbumRows[], keyed: TrackRecord[][]): Promise<StoredRows[]> {
  const kept = libraryCountsOf(db);
  const albumsPut = new Map<unknown, AlbumRecord>();
  const tracksPut = new Map<string, TrackRecord>();
  const albumReads: (AlbumRecord | undefined | Promise<AlbumRecord | undefined>)[] = [];
  const trackKeys: string[] = [];
  // Per album: each track's row from an earlier album of the list, or where its read answers.
  const sources = list.map(({ album, synced, stored: known, underway }, i) => {
    const albumId = album.albumId;
    albumReads.push(
      albumsPut.has(albumId) ? albumsPut.get(albumId) : known ? known.album : typeof albumId === 'string' ? db.albums.get(albumId) : undefined
    );
    const tracks = keyed[i].map((track) => {
      if (tracksPut.has(track.trackId)) return { row: tracksPut.get(track.trackId) };
      if (underway && kept && kept.hasRow('tracks', track.trackId) === false && !underway.tracksPut.has(track.trackId)) return { row: undefined };
      trackKeys.push(track.trackId);
      return { read: trackKeys.length - 1 };
    });
    albumsPut.set(albumId, { ...album, synced });
    for (const track of keyed[i]) {
      tracksPut.set(track.trackId, track);
      underway?.tracksPut.add(track.trackId);
    }
    return tracks;
  });
  const [albums, found] = await Promise.all([Promise.all(albumReads), trackKeys.length === 0 ? [] : db.tracks.bulkGet(trackKeys)]);
  return sources.map((tracks, i) => ({ album: albums[i], tracks: tracks.map((t) => ('read' in t ? found[t.read!] : t.row)) }));
}

/** Each album's share of a write of all their items, in list order. */
function split<T>(items: T[][], outcomes: ItemOutcome[]): BulkWriteResult<T>[] {
  let at = 0;
  return items.map((own) => resultOf(own, outcomes.slice(at, (at += own.length))));
}

/**
 * Albums with their artists and tracks, inside the caller's transaction over albums, artists,
 * tracks and logs, in list order: each album sees the rows of those before it. The stored rows
 * are read first, then each table's rows of every album are written in one request list: each
 * write request costs the database library a round of its own work, a record costs far less.
 */
export async function writeAlbumsRows(list: AlbumRows[], db: LibraryDb = libraryDb): Promise<WriteAlbumResult[]> {
  const keyed = list.map(({ tracks }) => tracks.filter((t) => typeof t.trackId === 'string'));
  const reading = readStored(db, list, keyed);
  const [stored, albums, artistRows, trackRows] = await Promise.all([
    reading,
    writeItems(db.albums as Table<AlbumRecord, IndexableType>, list.map(({ album, synced }) => ({ ...album, synced })), 'put'),
    writeItems(db.artists as Table<ArtistRecord, IndexableType>, list.flatMap(({ artists }) => artists), 'put'),
    writeItems(db.tracks as Table<TrackRecord, IndexableType>, list.flatMap(({ tracks }) => tracks), 'put')
  ]);
  const artistsOf = split(list.map(({ artists }) => artists), artistRows);
  const tracksOf = split(list.map(({ tracks }) => tracks), trackRows);
  return Promise.all(
    list.map(async ({ album, synced }, i) => {
      const albumRow = resultOf([{ ...album, synced }], [albums[i]]);
      const collisions = findCollisions(album, keyed[i], stored[i]);
      await Promise.all([
        writeLogRows('WRITE_ALBUM_ALBUMS', albumRow.errors, db),
        writeLogRows('WRITE_ALBUM_ARTISTS', artistsOf[i].errors, db),
        writeLogRows('WRITE_ALBUM_TRACKS', tracksOf[i].errors, db),
        writeLogRows('WRITE_ALBUM_COLLISIONS', collisions, db)
      ]);
      return {
        albumId: albumRow.ids[0] as string | undefined,
        artistsIds: artistsOf[i].ids,
        tracksIds: tracksOf[i].ids,
        errors: { tracks: tracksOf[i].errors, artists: artistsOf[i].errors },
        skipped: { artists: artistsOf[i].skipped.length, tracks: tracksOf[i].skipped.length },
        collisions: {
          albums: collisions.filter((c) => c.table === 'albums').length,
          tracks: collisions.filter((c) => c.table === 'tracks').length
        },
        displaced: displacedBy(album, stored[i])
      };
    })
  );
}
