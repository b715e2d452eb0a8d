// The import: a library's scan into folder rows, a fast pass that reads one file of every new
// folder so every album shows quickly, and a deep pass that reads every file of every folder not
// yet fully read; then the search index is rebuilt. One shared progress state for all screens.
import { derived, get, writable, type Readable } from 'svelte/store';
import { writeAlbumsRows, type AlbumRows, type WriteAlbumResult } from '../database/bulk';
import { libraryCountsOf } from '../database/counts';
import { libraryDb, type AlbumRecord, type ArtistRecord, type FolderRecord, type TrackRecord } from '../database/db';
import { generateId } from '../database/ids';
import { getFoldersToSync, getLibraryCounts } from '../database/queries';
import { rebuildSearchIndex } from '../database/search';
import { onDatabaseReset } from '../shell/databaseReset';
import { errorMessage, withErrorReport } from '../shell/errors';
import { addLibrary, getLibrary, hasLibrary, markLibraryImported, markLibraryScanned, updateLibrary, type LibraryRecord } from './libraries';
import { findFolderRow, getListerFor, listerOf, scanLibraryFolders, type FolderScanResult } from './listers';
import { albumFromReads, keepMatchedState, readFolderTracks, saveLyrics, type AlbumMetadata, type FolderReads } from './tags';
import { prepareTagReader } from './tagWorkers';

const TAG = 'IMPORT LIBRARY';

export interface SyncTotals {
  artists: number;
  albums: number;
  tracks: number;
  /** Folders pending when the pass started. */
  toSync: number;
}

export interface SyncFolderResult {
  /** Album rows stored after the write. */
  total: number;
  /** What the user should know about the folder although it was imported (texts). */
  warnings: string[];
  addedIds: WriteAlbumResult;
  album: AlbumRecord;
  tracks: TrackRecord[];
  artists: ArtistRecord[];
}

export interface SyncProgressEvent {
  type: 'progress';
  sourceId: string;
  content: SyncFolderResult;
  totals: SyncTotals;
  /** The folder's warnings, with its title, as the import issues list shows them. */
  warnings: SyncWarning[];
}

export interface SyncErrorEvent {
  type: 'error';
  sourceId: string;
  title: string;
  name: string;
  content: string;
  totals: SyncTotals;
}

export type SyncEvent = SyncProgressEvent | SyncErrorEvent;

/** A folder imported with a reservation, for the import issues list beside the errors. */
export interface SyncWarning {
  sourceId: string;
  libraryId: string;
  title: string;
  content: string;
}

export interface ImportState {
  /** "Fast sync" or "Deep sync" while a pass runs. */
  title: string;
  sync: { current: number; total: number };
  scanning: boolean;
  /** Folders announced so far by the running scan of a folder library. */
  scanFolders: number;
  importing: boolean;
  /** The search index is being rebuilt after a pass. */
  indexing: boolean;
  /** Imports under way, so that the state stays busy between their stages. */
  running: number;
  /** The last add through a form finished without a scan error. */
  isSuccess: boolean;
  scanError: Error | null;
  importErrors: SyncErrorEvent[];
  /** The folders of the running or last pass that were imported only in part. */
  importWarnings: SyncWarning[];
}

function initialState(): ImportState {
  return {
    title: '',
    sync: { current: 0, total: 0 },
    scanning: false,
    scanFolders: 0,
    importing: false,
    indexing: false,
    running: 0,
    isSuccess: false,
    scanError: null,
    importErrors: [],
    importWarnings: []
  };
}

const state = writable<ImportState>(initialState());

/** The import's progress, shared by every screen. */
export const importState: Readable<ImportState> = { subscribe: state.subscribe };

/** True while a scan, a pass or the re-index runs: screens disable their import buttons. */
export const isImportBusy: Readable<boolean> = derived(state, (s) => s.running > 0 || s.scanning || s.importing || s.indexing);

export function getImportState(): ImportState {
  return get(state);
}

function patch(changes: Partial<ImportState>): void {
  state.update((s) => ({ ...s, ...changes }));
}

/** Back to the state of a fresh page (tests). */
export function resetImportState(): void {
  state.set(initialState());
}

function asError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(errorMessage(failure));
}

interface FolderSync {
  sourceId: string;
  libraryId: string;
  fast: boolean;
}

/**
 * Lists a folder's items and reads their tags; nothing is written. A pass hands over the row it
 * found pending: reading it again would wait behind the writes queued meanwhile.
 */
async function readFolder({ sourceId, libraryId, fast }: FolderSync, row?: FolderRecord): Promise<FolderReads> {
  const lister = row ? listerOf(row) : await getListerFor({ sourceId, libraryId });
  const listed: string[] = [];
  const items = await lister({ sourceId, libraryId }, { warn: (message) => listed.push(message) });
  const reads = await readFolderTracks({ items, context: { sourceId, libraryId }, fast });
  return { ...reads, warnings: [...listed, ...reads.warnings] };
}

/** The folders of other libraries this folder replaced before and now, each once. */
function withDisplaced(folder: FolderRecord, now: { sourceId: string; libraryId: string }[]): FolderRecord['displaced'] {
  const known = new Map([...(folder.displaced ?? []), ...now].map((ref) => [`${ref.libraryId}\u0000${ref.sourceId}`, ref]));
  return [...known.values()];
}

function writtenTables() {
  const db = libraryDb;
  return [db.albums, db.artists, db.tracks, db.logs, db.folders, db.lyrics];
}

interface FolderRows {
  folder: FolderSync;
  rows: AlbumMetadata;
  warnings: string[];
}

/**
 * Writes folders' rows (from `albumFromReads`): album, artists and tracks, the folder's `synced`
 * value and the lyrics, inside the caller's transaction over `writtenTables()`, in list order.
 * Requests of one transaction run in the order they are made, so each round's requests go out
 * together for every folder, each table's in one request list: the transaction pays about three
 * round trips, not three per folder, and each folder's writes still see those of the folders
 * before it.
 */
async function writeFoldersRows(list: FolderRows[], started: () => void = () => {}): Promise<SyncFolderResult[]> {
  const db = libraryDb;
  // Counting the engine's rows walks all of them; the kept counts know the number.
  const kept = libraryCountsOf(db);
  const [counted, storedAlbums, storedFolders] = await Promise.all([
    kept?.exact ? undefined : db.albums.count(),
    db.albums.bulkGet(list.map(({ rows }) => rows.album.albumId)),
    db.folders.bulkGet(list.map(({ folder }) => folder.sourceId))
  ]);
  const stored = list.map((_, i) => [storedAlbums[i], storedFolders[i]] as const);
  // The first answers come once every transaction before this one has ended (and the kept
  // counts have taken in its rows).
  started();
  const albumsBefore = counted ?? (kept?.exact ? kept.totals().albums : await db.albums.count());
  // A folder removed while it was read (its library deleted, the database reset) stays gone:
  // writing its rows now would leave music that no library holds.
  for (const [i, { folder }] of list.entries()) {
    if (!stored[i][1]) throw new Error(`Folder not found: ${folder.sourceId}`);
    if (!hasLibrary(folder.libraryId)) throw new Error(`Library not found: ${folder.libraryId}`);
  }
  // The album rows as the folders before each one left them.
  const written = new Map<string, AlbumRecord>();
  const synced = list.map(({ folder }) => (folder.fast ? 1 : 2));
  // The reads above have answered, so the keys kept of committed rows hold for this write.
  const underway = { tracksPut: new Set<string>() };
  // An artist row that a later folder of this write puts again is put by that folder only: the
  // last put is what stays, and the folders of one artist share their rows.
  const lastPut = new Map<unknown, number>();
  list.forEach(({ rows }, i) => rows.artists.forEach((artist) => lastPut.set(artist.artistId, i)));
  const albums: AlbumRows[] = [];
  const others: Promise<unknown>[] = [];
  const shared: ArtistRecord[][] = [];
  for (const [i, { rows }] of list.entries()) {
    const { album, tracks, artists, lyrics } = rows;
    const storedAlbum = written.has(album.albumId) ? written.get(album.albumId) : stored[i][0];
    keepMatchedState(album, storedAlbum);
    others.push(db.folders.put({ ...stored[i][1]!, synced: synced[i] }), ...lyrics.map((entry) => saveLyrics(entry)));
    const later = artists.filter((artist) => typeof artist.artistId === 'string' && lastPut.get(artist.artistId) !== i);
    shared.push(later);
    albums.push({ artists: later.length === 0 ? artists : artists.filter((artist) => !later.includes(artist)), album, tracks, synced: synced[i], stored: { album: storedAlbum }, underway });
    written.set(album.albumId, { ...album, synced: synced[i] });
  }
  const [results] = await Promise.all([writeAlbumsRows(albums), Promise.all(others)]);
  // The rows a later folder puts count as this folder's too, as if it had put them itself.
  const done = results.map((addedIds, i) => {
    const later = shared[i];
    if (later.length === 0) return addedIds;
    const { artists } = list[i].rows;
    return { ...addedIds, artistsIds: artists.filter((a) => later.includes(a) || addedIds.artistsIds.includes(a.artistId)).map((a) => a.artistId) };
  });
  // Rare: the same music of another library was replaced; that folder is noted for a delete.
  await Promise.all(
    done.map((addedIds, i) => {
      if (addedIds.displaced.length === 0) return undefined;
      const folder = stored[i][1]!;
      return db.folders.put({ ...folder, synced: synced[i], displaced: withDisplaced(folder, addedIds.displaced) });
    })
  );
  // Nothing else adds albums inside this transaction: the count is not asked for again.
  let total = albumsBefore;
  const added = new Set<string>();
  return done.map((addedIds, i) => {
    const { album, tracks, artists } = list[i].rows;
    if (addedIds.albumId !== undefined) {
      if (stored[i][0] === undefined && !added.has(album.albumId)) total++;
      added.add(album.albumId);
    }
    return { total, warnings: list[i].warnings, addedIds, album, tracks, artists };
  });
}

/** One folder in a transaction of its own, so it is stored whole or not at all. */
async function writeAlone(folder: FolderSync, rows: AlbumMetadata, warnings: string[]): Promise<SyncFolderResult> {
  const [content] = await libraryDb.transaction('rw', writtenTables(), () => writeFoldersRows([{ folder, rows, warnings }]));
  return content;
}

async function writeFolder(folder: FolderSync, reads: FolderReads): Promise<SyncFolderResult> {
  return writeAlone(folder, albumFromReads(reads, folder), reads.warnings);
}

type FolderWrite = { folder: FolderSync; reads: FolderReads };
type FolderOutcome = { content: SyncFolderResult } | { failure: unknown };

/** The write of the batch before, which a batch's write may be queued behind. */
interface EarlierWrite {
  /** Settles once that batch is written, its retries included. */
  done: Promise<unknown>;
  /** Its first try failed, so its folders are written again after it, one by one. */
  failed: boolean;
}

class AfterFailedWrite extends Error {}

/**
 * Several folders in one transaction: the engine's commit costs more than a whole album's rows.
 * Should any of them fail, the transaction leaves nothing behind and each folder is written again
 * in its own, so a folder is still stored whole or not at all and a failure is its own. The
 * transaction may be started while the one of `earlier` is still under way (the engine runs them
 * in order); should that one fail, this one gives way too, so the folders are written in order.
 */
function writeFolders(batch: FolderWrite[], earlier?: EarlierWrite): EarlierWrite & { outcomes: Promise<FolderOutcome[]> } {
  const outcomes: (FolderOutcome | undefined)[] = [];
  const writable: (FolderRows & { at: number })[] = [];
  for (const [at, { folder, reads }] of batch.entries()) {
    try {
      writable.push({ at, folder, rows: albumFromReads(reads, folder), warnings: reads.warnings });
    } catch (failure) {
      outcomes[at] = { failure };
    }
  }
  const self = { failed: false } as EarlierWrite & { outcomes: Promise<FolderOutcome[]> };
  const started = () => {
    if (earlier?.failed) throw new AfterFailedWrite();
  };
  const write = async (): Promise<FolderOutcome[]> => {
    if (writable.length === 0) return outcomes as FolderOutcome[];
    let alone = false;
    try {
      const written = await libraryDb.transaction('rw', writtenTables(), () => writeFoldersRows(writable, started));
      written.forEach((content, i) => (outcomes[writable[i].at] = { content }));
      return outcomes as FolderOutcome[];
    } catch (failure) {
      self.failed = true;
      // A folder alone has failed for itself, unless it only gave way to the batch before.
      if (writable.length === 1 && !(failure instanceof AfterFailedWrite)) {
        outcomes[writable[0].at] = { failure };
        return outcomes as FolderOutcome[];
      }
      alone = true;
    }
    if (alone) await earlier?.done.catch(() => {});
    for (const { at, folder, rows, warnings } of writable) {
      try {
        outcomes[at] = { content: await writeAlone(folder, rows, warnings) };
      } catch (failure) {
        outcomes[at] = { failure };
      }
    }
    return outcomes as FolderOutcome[];
  };
  self.outcomes = write();
  self.done = self.outcomes;
  return self;
}

/**
 * Reads one folder and writes its album, artists, tracks and lyrics. The folder is named as its
 * rows name it, so an album stored under a media server's older folder key still finds its row.
 */
export async function syncFolder({ sourceId, libraryId, fast }: FolderSync): Promise<SyncFolderResult> {
  const folder = { sourceId: (await findFolderRow(sourceId, libraryId))?.sourceId ?? sourceId, libraryId, fast };
  return writeFolder(folder, await readFolder(folder));
}

/**
 * Folders read ahead of the one being written, so the bridge's reads overlap the database's
 * writes, and the most of those read meanwhile written together. The fast pass reads one file
 * of a folder, so it keeps more folders under way.
 */
const FOLDERS_AHEAD = { fast: 48, deep: 24 };
const MOST_PER_WRITE = { fast: 24, deep: 16 };

interface PendingRead {
  reading: Promise<FolderReads>;
  done?: { reads: FolderReads } | { failure: unknown };
}

function startRead(folder: FolderRecord, fast: boolean): PendingRead {
  const read: PendingRead = { reading: readFolder({ sourceId: folder.sourceId, libraryId: folder.libraryId, fast }, folder) };
  // A failure is reported when the folder's turn comes.
  read.reading.then(
    (value) => (read.done = { reads: value }),
    (failure: unknown) => (read.done = { failure })
  );
  return read;
}

/**
 * Whole-folder reads that the fast pass starts once it has nothing left to read, for the folders
 * the deep pass will begin with, so that the deep pass finds them read instead of starting from
 * nothing while the fast pass's last write commits. Keyed by folder; the deep pass takes each
 * one when that folder's turn comes and leaves the others.
 */
type HandedReads = Map<string, PendingRead>;

/**
 * One event per pending folder, in order; a failing folder never stops the others. Once
 * `stopped` answers true, no further folder is written.
 */
export async function* syncFolders({ fast, stopped = () => false, handed }: { fast: boolean; stopped?: () => boolean; handed?: HandedReads }): AsyncGenerator<SyncEvent> {
  const pending = await getFoldersToSync({ toSyncFilter: fast ? [0] : [0, 1] });
  if (pending.some((folder) => folder.sourceType === 'filesystem')) prepareTagReader();
  const ahead = fast ? FOLDERS_AHEAD.fast : FOLDERS_AHEAD.deep;
  const perWrite = fast ? MOST_PER_WRITE.fast : MOST_PER_WRITE.deep;
  const totals: SyncTotals = { ...(await getLibraryCounts()), toSync: pending.length };
  const reads = new Map<number, PendingRead>();
  const readAhead = (index: number) => {
    const folder = pending[index];
    if (!folder || reads.has(index)) return;
    const given = fast ? undefined : handed?.get(folder.sourceId);
    if (given) handed!.delete(folder.sourceId);
    reads.set(index, given ?? startRead(folder, fast));
  };
  // The deep pass begins with the folders this pass failed (still pending), then the others.
  const handOver = () => {
    if (!fast || !handed || stopped()) return;
    const failedFirst = [...pending.filter((folder) => failedIds.has(folder.sourceId)), ...pending.filter((folder) => !failedIds.has(folder.sourceId))];
    for (const folder of failedFirst.slice(0, FOLDERS_AHEAD.deep + 1)) handed.set(folder.sourceId, startRead(folder, false));
  };
  const failedIds = new Set<string>();
  const progress = (folder: FolderRecord, content: SyncFolderResult): SyncEvent => {
    const warnings = content.warnings.map((message) => ({ sourceId: folder.sourceId, libraryId: folder.libraryId, title: folder.title, content: message }));
    return { type: 'progress', sourceId: folder.sourceId, content, totals, warnings };
  };
  const failed = (folder: FolderRecord, failure: unknown): SyncEvent => {
    failedIds.add(folder.sourceId);
    const error = asError(failure);
    return { type: 'error', sourceId: folder.sourceId, title: folder.title, name: error.name, content: error.message, totals };
  };
  const readFrom = (start: number) => {
    for (let next = start; next <= start + ahead; next++) readAhead(next);
  };
  // The batch being written while the next one is read and queued behind it.
  let writing: { at: number; batch: FolderWrite[]; write: ReturnType<typeof writeFolders> } | undefined;
  const written = async function* () {
    if (!writing) return;
    const { at, write } = writing;
    writing = undefined;
    for (const [i, outcome] of (await write.outcomes).entries()) {
      const folder = pending[at + i];
      yield 'content' in outcome ? progress(folder, outcome.content) : failed(folder, outcome.failure);
    }
  };
  let index = 0;
  try {
    while (index < pending.length) {
      if (stopped()) return;
      readFrom(index);
      const first = reads.get(index)!;
      if (!first.done) {
        // Nothing to queue: what is being written is reported while this folder is read.
        yield* written();
        try {
          await first.reading;
        } catch {
          // Reported below.
        }
      }
      if (stopped()) return;
      if (first.done && 'failure' in first.done) {
        reads.delete(index);
        yield* written();
        yield failed(pending[index], first.done.failure);
        index++;
        continue;
      }
      // This folder and those after it whose reads have already come in.
      const batch: FolderWrite[] = [];
      for (let next = index; next < index + perWrite; next++) {
        const done = reads.get(next)?.done;
        if (!done || !('reads' in done)) break;
        const folder = pending[next];
        batch.push({ folder: { sourceId: folder.sourceId, libraryId: folder.libraryId, fast }, reads: done.reads });
        reads.delete(next);
      }
      // The folders after this batch are read while it is written.
      readFrom(index + batch.length);
      const write = writeFolders(batch, writing?.write);
      yield* written();
      writing = { at: index, batch, write };
      index += batch.length;
    }
    handOver();
    yield* written();
  } finally {
    // Nothing is left being written once the pass has ended, however it ended.
    await writing?.write.outcomes.catch(() => {});
  }
}

/** One import's way to be stopped by the database reset. */
interface ImportRun {
  stopped: boolean;
}

async function runSyncPass({ title, fast, libraryId, run, handed }: { title: string; fast: boolean; libraryId?: string; run: ImportRun; handed?: HandedReads }): Promise<{ total: number }> {
  console.log(`${TAG} | Started |`, { libraryId, fast });
  patch({ title });
  for await (const event of syncFolders({ fast, stopped: () => run.stopped, handed })) {
    state.update((s) => ({
      ...s,
      sync: { current: s.sync.current + 1, total: event.totals?.toSync ?? 0 },
      importErrors: event.type === 'error' ? [...s.importErrors, event] : s.importErrors,
      importWarnings: event.type === 'progress' && event.warnings.length > 0 ? [...s.importWarnings, ...event.warnings] : s.importWarnings
    }));
    const { sync } = getImportState();
    console.log(`${TAG} PROGRESS |`, sync.current, sync.total);
  }
  const { importErrors, sync } = getImportState();
  if (importErrors.length > 0) console.warn(`${TAG} | Failed to import albums:`, importErrors.length, importErrors);
  const result = { total: sync.total };
  console.debug(`${TAG} | Completed:`, result);
  return result;
}

function reportedPass(title: string, fast: boolean, libraryId: string | undefined, run: ImportRun, handed?: HandedReads): Promise<{ total: number } | null> {
  return withErrorReport(() => runSyncPass({ title, fast, libraryId, run, handed }), {
    context: TAG,
    level: 'error',
    onStart: () => patch({ importing: true, sync: { current: 0, total: 0 }, importErrors: [], importWarnings: [] }),
    onFinally: () => {
      console.log(`${TAG} | Finished.`, getImportState().sync);
      patch({ importing: false, sync: { current: 0, total: 0 } });
    }
  })();
}

/** Scans one library into folder rows; the outcome lands in the import state. */
export async function scanLibrary(library: LibraryRecord): Promise<FolderScanResult | undefined> {
  patch({ scanning: true, scanFolders: 0, scanError: null });
  let result: FolderScanResult | undefined;
  try {
    result = await scanLibraryFolders(library, { onProgress: (count) => patch({ scanFolders: count }) });
  } catch (failure) {
    patch({ scanError: asError(failure) });
  } finally {
    patch({ scanning: false, scanFolders: 0 });
    if (hasLibrary(library.libraryId)) markLibraryScanned(library.libraryId);
  }
  if (result) console.log(`${TAG} | Report:`, result);
  return result;
}

/**
 * The whole import. With a library, that library is scanned first; the passes always take the
 * pending folders of every library. Resolves when done and never rejects.
 */
export async function runImport(options: { libraryId?: string; fastOnly?: boolean } = {}): Promise<void> {
  const run: ImportRun = { stopped: false };
  let ended = () => {};
  const end = new Promise<void>((resolve) => (ended = resolve));
  // The reset clears the tables only once this import has stopped, so nothing lands after it.
  const unregister = onDatabaseReset(async () => {
    run.stopped = true;
    await end;
  });
  state.update((s) => ({ ...s, running: s.running + 1 }));
  try {
    await importStages(options, run);
  } finally {
    unregister();
    state.update((s) => ({ ...s, running: s.running - 1 }));
    ended();
  }
}

async function importStages({ libraryId, fastOnly = false }: { libraryId?: string; fastOnly?: boolean }, run: ImportRun): Promise<void> {
  if (libraryId !== undefined) {
    let library: LibraryRecord | undefined;
    try {
      library = getLibrary(libraryId);
    } catch (failure) {
      patch({ scanError: asError(failure) });
    }
    // The tag reader loads while the folders are listed.
    if (library?.type === 'filesystem') prepareTagReader();
    if (library) await scanLibrary(library);
    const { scanError } = getImportState();
    if (scanError) {
      console.error(`${TAG} | Fatal Scan Error`, scanError.message);
      return;
    }
  }

  if (run.stopped) return;
  const handed: HandedReads | undefined = fastOnly ? undefined : new Map();
  const fast = await reportedPass('Fast sync', true, libraryId, run, handed);
  if (fast === null || run.stopped) return;

  if (!fastOnly) {
    const deep = await reportedPass('Deep sync', false, libraryId, run, handed);
    if (run.stopped) return;
    if (deep !== null) {
      if (deep.total !== 0) {
        console.log(`${TAG} | Run in memory re-index.`);
        await reindex();
      } else {
        console.log(`${TAG} | In memory re-index NOT required.`);
      }
    }
  }

  const { importErrors } = getImportState();
  if (importErrors.length > 0) console.warn(`${TAG} | Import Errors`, importErrors.length);
  if (libraryId !== undefined && hasLibrary(libraryId)) {
    const wasEnabled = getLibrary(libraryId).enabled === true;
    markLibraryImported(libraryId);
    // The index holds enabled libraries only: one enabled by this import joins it now, not at
    // the next start.
    if (!wasEnabled) await reindex();
  }
}

function reindex(): Promise<void | null> {
  return withErrorReport(rebuildSearchIndex, {
    context: TAG,
    level: 'error',
    onStart: () => patch({ indexing: true }),
    onFinally: () => patch({ indexing: false })
  })();
}

export interface LibraryForm {
  rootPath?: string;
  friendlyName?: string;
  type: 'filesystem' | 'smb';
  host?: string;
  share?: string;
  username?: string;
  password?: string;
}

/** Creates (or updates) a folder or SMB library from its form and imports it. */
export async function addLibraryFromForm({ rootPath, friendlyName, type, host, share, username, password }: LibraryForm): Promise<void> {
  const libraryId = generateId(type === 'smb' ? `${host}/${share}` : rootPath, type);
  const availability = type === 'filesystem' ? { pathAvailable: true } : { smbAvailable: true };
  const { added } = addLibrary({ libraryId, type, friendlyName, rootPath, host, share, username, password, enabled: true, ...availability });
  if (!added) updateLibrary(libraryId, { host, share, username, password, friendlyName });
  patch({ scanError: null, isSuccess: false });
  await runImport({ libraryId });
  patch({ isSuccess: getImportState().scanError === null });
}
