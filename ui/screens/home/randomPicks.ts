// The home page's stored random choice of albums: a new draw at most once per `maxElapsed`
// minutes (or on Refresh); every draw appends a `selections` row and the newest row is current.
import { libraryDb, type AlbumRecord, type LibraryDb } from '../../database/db';
import { addSelection, getSelection } from '../../database/queries';
import { randomInt } from '../../shell/values';

export const RANDOM_ALBUM_SELECTION = 'random-album-selection';

/** Fast-read albums (one track) and huge compilations never enter the pool. */
const POOL_MIN_TRACKS = 6;
const POOL_MAX_TRACKS = 1000;

/** True without a time, or once at least `minutes` whole minutes have passed since it. */
export function isStale(time: string | null | undefined, minutes = 5, now: number = Date.now()): boolean {
  if (!time) return true;
  const elapsed = Math.trunc((now - new Date(time).getTime()) / 60000);
  return elapsed >= minutes;
}

/** `count` distinct items in the order first drawn; the whole list (in order) when it is not longer. */
export function pickRandom<T>(list: unknown, count = 6): T[] {
  if (!Array.isArray(list) || list.length === 0) return [];
  if (count >= list.length) return [...list] as T[];
  const positions: number[] = [];
  const held = new Set<number>();
  while (positions.length < count) {
    const position = randomInt({ max: list.length });
    if (held.has(position)) continue;
    held.add(position);
    positions.push(position);
  }
  return positions.map((position) => list[position] as T);
}

export interface RandomSelectionOptions {
  pool: AlbumRecord[];
  key: string;
  maxElapsed?: number;
  setOf?: number;
  force?: boolean;
}

export interface RandomSelection {
  albums: (AlbumRecord & { index: number })[];
  lastUpdate: string;
}

export async function getRandomSelection(
  { pool, key, maxElapsed = 60, setOf = 6, force = false }: RandomSelectionOptions,
  db: LibraryDb = libraryDb
): Promise<RandomSelection> {
  const before = await getSelection({ key }, db);
  if (force || isStale(before.lastUpdate, maxElapsed)) {
    const ids = pickRandom<AlbumRecord>(pool, setOf).map((album) => album.albumId);
    // An empty pool keeps the previous selection current.
    if (ids.length > 0) await addSelection({ key, lastUpdate: new Date().toISOString(), selectedIds: ids }, db);
  }
  const current = await getSelection({ key }, db);
  const rows = await db.albums.where('albumId').anyOf(current.selectedIds).toArray();
  return { albums: rows.map((album, index) => ({ ...album, index })), lastUpdate: current.lastUpdate };
}

/** Albums with 6 up to 999 tracks read, through the `tracks` index. */
export function fetchRandomPool(db: LibraryDb = libraryDb): Promise<AlbumRecord[]> {
  return db.albums.where('tracks').between(POOL_MIN_TRACKS, POOL_MAX_TRACKS, true, false).toArray();
}

export interface PoolFilter {
  enabledLibraryIds: readonly string[];
  /** Only downloaded albums qualify while the app is offline. */
  offline: boolean;
  downloadedAlbumIds: ReadonlySet<string>;
}

/** What may be drawn now: albums of enabled libraries, and only downloaded ones while offline. */
export function drawablePool(pool: AlbumRecord[], { enabledLibraryIds, offline, downloadedAlbumIds }: PoolFilter): AlbumRecord[] {
  const enabled = new Set(enabledLibraryIds);
  return pool.filter(
    (album) => album.libraryId !== undefined && enabled.has(album.libraryId) && (!offline || downloadedAlbumIds.has(album.albumId))
  );
}

/**
 * The current selection, drawn anew from the pool as it may be drawn now when stale or forced;
 * the pool (every album of the library) is read only for a draw.
 */
export async function loadRandomPicks(
  { key, fetchPool, force = false, maxElapsed = 60 }: { key: string; fetchPool: () => Promise<AlbumRecord[]>; force?: boolean; maxElapsed?: number },
  { enabledLibraryIds, offline, downloadedAlbumIds }: { enabledLibraryIds: () => string[]; offline: () => boolean; downloadedAlbumIds: () => Promise<Set<string>> },
  db: LibraryDb = libraryDb
): Promise<RandomSelection> {
  const drawing = force || isStale((await getSelection({ key }, db)).lastUpdate, maxElapsed);
  let pool: AlbumRecord[] = [];
  if (drawing) {
    const isOffline = offline();
    pool = drawablePool(await fetchPool(), {
      enabledLibraryIds: enabledLibraryIds(),
      offline: isOffline,
      downloadedAlbumIds: isOffline ? await downloadedAlbumIds() : new Set()
    });
  }
  return getRandomSelection({ pool, key, force, maxElapsed }, db);
}
