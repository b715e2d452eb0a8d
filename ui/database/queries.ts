// Reads and small writes of the library database that the screens and the import use.
import { liveQuery } from 'dexie';
import { libraryCountsOf } from './counts';
import {
  libraryDb,
  type AlbumRecord,
  type FolderRecord,
  type LibraryDb,
  type SelectionRecord,
  type TrackRecord
} from './db';

export { liveQuery };
export { liveQueryStore, type LiveQueryState } from './liveQueryStore.svelte';
export { minKey, maxKey } from './db';

export async function getFoldersToSync(
  { toSyncFilter = [0, 1] }: { toSyncFilter?: number[] } = {},
  db: LibraryDb = libraryDb
): Promise<FolderRecord[]> {
  const rows = await db.folders.where('synced').anyOf(toSyncFilter).toArray();
  return rows.sort((a, b) => a.synced - b.synced || (a.sourceId < b.sourceId ? -1 : a.sourceId > b.sourceId ? 1 : 0));
}

/** Every track, in descending `trackId` order. */
export function getAllTracks(db: LibraryDb = libraryDb): Promise<TrackRecord[]> {
  return db.tracks.reverse().toArray();
}

export function getAlbum(albumId: string, db: LibraryDb = libraryDb): Promise<AlbumRecord | undefined> {
  return db.albums.get(albumId);
}

export function getTrack(trackId: string, db: LibraryDb = libraryDb): Promise<TrackRecord | undefined> {
  return db.tracks.get(trackId);
}

/** Whether the item (an album or a track) has a download row: it is kept offline. */
export async function isDownloaded({ itemId }: { itemId: string }, db: LibraryDb = libraryDb): Promise<boolean> {
  return (await db.downloads.get(itemId)) !== undefined;
}

/** An album's tracks by disc, then track number (missing numbers count as 0), then id. */
export async function getAlbumTracks({ albumId }: { albumId: string }, db: LibraryDb = libraryDb): Promise<TrackRecord[]> {
  const rows = await db.tracks.where('albumId').equals(albumId).toArray();
  const number = (position: { no: number | null } | undefined) => position?.no ?? 0;
  return rows.sort((a, b) => number(a.disk) - number(b.disk) || number(a.track) - number(b.track));
}

/** Null when the track is missing; nothing when its album is. */
export async function getAlbumOfTrack(trackId: string, db: LibraryDb = libraryDb): Promise<AlbumRecord | undefined | null> {
  const track = await db.tracks.get(trackId);
  if (!track) return null;
  return db.albums.get(track.albumId);
}

/** Marks every folder of every library as not yet read; the number of rows changed. */
export async function resetFoldersSynced(db: LibraryDb = libraryDb): Promise<number> {
  let changed = 0;
  await db.folders.toCollection().modify((folder) => {
    if (folder.synced !== 0) {
      folder.synced = 0;
      changed++;
    }
  });
  return changed;
}

const NO_SELECTION: Readonly<Pick<SelectionRecord, 'lastUpdate' | 'selectedIds'>> = Object.freeze({
  lastUpdate: new Date(0).toISOString(),
  selectedIds: Object.freeze([]) as unknown as string[]
});

/** The newest selection of `key`, or a shared empty default that callers must not change. */
export async function getSelection(
  { key }: { key: string },
  db: LibraryDb = libraryDb
): Promise<SelectionRecord | Readonly<Pick<SelectionRecord, 'lastUpdate' | 'selectedIds'>>> {
  return (await db.selections.where('key').equals(key).last()) ?? NO_SELECTION;
}

export function addSelection(selection: Omit<SelectionRecord, 'id'>, db: LibraryDb = libraryDb): Promise<number> {
  const { key, lastUpdate, selectedIds } = selection;
  return db.selections.add({ key, lastUpdate, selectedIds });
}

type LibraryTotals = { artists: number; albums: number; tracks: number };

async function countTotals(db: LibraryDb): Promise<LibraryTotals> {
  const [artists, albums, tracks] = await Promise.all([db.artists.count(), db.albums.count(), db.tracks.count()]);
  return { artists, albums, tracks };
}

/**
 * From memory once the kept counts are known (see counts.ts), else from the engine's counts made
 * as their scan began while they hold, else counted in the database. While the tables are still
 * being scanned, the engine's own count usually answers first: the scan reads every row, a count
 * only walks them.
 */
export async function getLibraryCounts(db: LibraryDb = libraryDb): Promise<LibraryTotals> {
  const kept = libraryCountsOf(db);
  if (kept?.ready) return kept.totals();
  if (!kept) return countTotals(db);
  const early = await kept.totalsSoon();
  if (early) return early;
  const counted = countTotals(db);
  const known = kept.settled().then((ready) => (ready ? kept.totals() : counted));
  // A count that fails leaves the answer to the scan.
  return Promise.race([known, counted.catch(() => known)]);
}

// A change given without value removes that field.
export function updateAlbum(albumId: string, changes: Partial<AlbumRecord>, db: LibraryDb = libraryDb): Promise<number> {
  return db.albums.update(albumId, changes);
}

export function updateTrack(trackId: string, changes: Partial<TrackRecord>, db: LibraryDb = libraryDb): Promise<number> {
  return db.tracks.update(trackId, changes);
}
