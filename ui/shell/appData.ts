// Files in the application's local data folder: stored covers, offline track copies and the
// exchange files; and the reset that backs the library up and then clears it.
import { libraryCountsOf } from '../database/counts';
import { exportDatabase } from '../database/exchange';
import { TABLE_NAMES, libraryDb } from '../database/db';
import { BaseDirectory, exists, mkdir, readFile, remove, writeFile, writeTextFile } from '../platform/fs';
import { openPath } from '../platform/opener';
import { appLocalDataDir } from '../platform/path';
import { download } from '../platform/upload';
import { clearLibraries } from '../sources/libraries';
import { captureEvent } from './analytics';
import { stopDatabaseWriters } from './databaseReset';
import { withErrorReport, type ErrorQueue } from './errors';
import { clearStorage } from './storage';

const IN_APP_DATA = { baseDir: BaseDirectory.AppLocalData };

export const APP_DATA_FOLDERS = ['covers', 'tracks', 'exports', 'logs'] as const;
export const BACKUP_FILE = 'exports/database.json';
export const SYNC_EXPORT_FILE = 'exports/sync-database.json';

export interface WrittenFile {
  folder: string;
  fullPath: string;
}

// ---- safe names ----

const SAFE_NAME = /^[A-Za-z0-9._-]+$/;

/** 64-bit FNV-1a of the UTF-16 units, as 16 hex digits. */
function hash64(text: string): string {
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i < text.length; i++) {
    h ^= BigInt(text.charCodeAt(i));
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h.toString(16).padStart(16, '0');
}

/**
 * Ids come from tags and other devices, so a file name made from one keeps only letters,
 * digits, ".", "_" and "-", and never "..": anything else is replaced by a hash of the id.
 * A short plain extension survives, so a cover keeps its type.
 */
export function safeFileName(name: string, { keepExtension = false }: { keepExtension?: boolean } = {}): string {
  if (name !== '' && SAFE_NAME.test(name) && !name.includes('..') && name !== '.') return name;
  const extension = keepExtension ? /\.([A-Za-z0-9]{1,5})$/.exec(name)?.[1] : undefined;
  return `id-${hash64(name)}${extension ? `.${extension.toLowerCase()}` : ''}`;
}

const coverName = (fileName: string) => safeFileName(fileName, { keepExtension: true });
const trackFileName = (trackId: string) => safeFileName(trackId);

// ---- paths ----

function folderOf(fullPath: string): string {
  return fullPath.slice(0, fullPath.lastIndexOf('/'));
}

async function fullPathOf(relative: string): Promise<string> {
  const base = (await appLocalDataDir()).replace(/\/+$/, '');
  return `${base}/${relative}`;
}

// ---- folders and files ----

export async function initAppDataDirs(): Promise<void> {
  console.debug('App Local Data Path:', await appLocalDataDir());
  for (const folder of APP_DATA_FOLDERS) await mkdir(folder, { ...IN_APP_DATA, recursive: true });
}

export async function openAppDataFolder(): Promise<void> {
  await openPath(await appLocalDataDir());
}

export function removeAppDataFile(path: string): Promise<void> {
  return remove(path, IN_APP_DATA);
}

/** Writes the value as compact JSON text, replacing the file. */
export async function writeJsonFile(path: string, value: unknown, { mode }: { mode?: number } = {}): Promise<WrittenFile> {
  await writeTextFile(path, JSON.stringify(value), { ...IN_APP_DATA, mode });
  const fullPath = await fullPathOf(path);
  return { folder: folderOf(fullPath), fullPath };
}

// ---- covers ----

const COVER_TYPES: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  gif: 'image/gif'
};

export function coverType(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const extension = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
  return COVER_TYPES[extension] ?? 'image/jpeg';
}

interface CachedCover {
  fileName: string;
  url: Promise<string>;
  users: number;
}

/** The address now handed out for each file name. */
const currentCovers = new Map<string, CachedCover>();
/** Every address still held by some screen; a replaced cover's stays until its last release. */
const coverAddresses = new Map<string, CachedCover>();

/**
 * An in-page address of a stored cover. Addresses are shared per file name; each call must be
 * matched by `releaseCoverUrl` with the address it gave once the cover is no longer shown, and
 * the last release frees it.
 */
export function getCoverUrl(fileName: string): Promise<string> {
  const cached = currentCovers.get(fileName);
  if (cached) {
    cached.users++;
    return cached.url;
  }
  const url = readFile(`covers/${coverName(fileName)}`, IN_APP_DATA).then((bytes) =>
    URL.createObjectURL(new Blob([bytes as BlobPart], { type: coverType(fileName) }))
  );
  const entry: CachedCover = { fileName, url, users: 1 };
  currentCovers.set(fileName, entry);
  url.then(
    (address) => coverAddresses.set(address, entry),
    () => {
      if (currentCovers.get(fileName) === entry) currentCovers.delete(fileName);
    }
  );
  return url;
}

/** Gives back an address that `getCoverUrl` handed out; the last holder frees it. */
export function releaseCoverUrl(address: string): void {
  const entry = coverAddresses.get(address);
  if (!entry || --entry.users > 0) return;
  coverAddresses.delete(address);
  if (currentCovers.get(entry.fileName) === entry) currentCovers.delete(entry.fileName);
  URL.revokeObjectURL(address);
}

export async function storeCover({ filename, data }: { filename: string; data: Uint8Array }): Promise<{ filePath: string }> {
  const filePath = `covers/${coverName(filename)}`;
  await writeFile(filePath, data, IN_APP_DATA);
  // Later requests read the new file; screens still showing the old address keep it until they let go.
  currentCovers.delete(filename);
  return { filePath };
}

// ---- offline tracks ----

export async function downloadTrackFile({ url, filename }: { url: string; filename: string }): Promise<string> {
  const fullPath = await fullPathOf(`tracks/${trackFileName(filename)}`);
  await download(url, fullPath);
  return fullPath;
}

export function offlineTrackExists(trackId: string): Promise<boolean> {
  return exists(`tracks/${trackFileName(trackId)}`, IN_APP_DATA);
}

export async function getOfflineTrackHref(trackId: string): Promise<string> {
  return `file://${await fullPathOf(`tracks/${trackFileName(trackId)}`)}`;
}

export function removeOfflineTrack(trackId: string): Promise<void> {
  return remove(`tracks/${trackFileName(trackId)}`, IN_APP_DATA);
}

// ---- exchange files ----

async function replaceExchangeFile(path: string, missingNote: string, mode?: number): Promise<WrittenFile> {
  // A failed export ends here, before the old file is touched.
  const data = await exportDatabase();
  try {
    await removeAppDataFile(path);
  } catch (failure) {
    console.debug(missingNote, failure);
  }
  return writeJsonFile(path, data, { mode });
}

/** The reset's backup: the whole library without library passwords. */
export function writeDatabaseBackup(): Promise<WrittenFile> {
  return replaceExchangeFile(BACKUP_FILE, 'No database backup deleted.');
}

/**
 * The file offered to other devices. It is served without authentication, so it carries no
 * library passwords either, and only its owner may read it.
 */
export function writeSyncExport(): Promise<WrittenFile> {
  return replaceExchangeFile(SYNC_EXPORT_FILE, 'No sync export deleted.', 0o600);
}

/** Empties every table in one transaction: all of them or none. */
export async function clearDatabase(): Promise<void> {
  const tables = TABLE_NAMES.map((name) => libraryDb.table(name));
  await libraryDb.transaction('rw', tables, async () => {
    for (const table of tables) await table.clear();
  });
}

// ---- reset ----

export { onDatabaseReset } from './databaseReset';

/** Backs the library up, then clears the database, the libraries and all of local storage. */
export async function resetDatabase(): Promise<void> {
  await stopDatabaseWriters();
  // Counts stored after the storage is cleared would outlive the reset.
  libraryCountsOf(libraryDb)?.stopStoring();
  await writeDatabaseBackup();
  await clearDatabase();
  clearLibraries();
  clearStorage();
  await captureEvent('database_reset');
}

// ---- the reset card ----

export type ResetStatus = 'Idle' | 'Resetting...' | 'Success';

export interface ResetCardActions {
  ask(question: string, options: { title: string; kind: 'warning' }): Promise<boolean>;
  message(text: string, options: { title: string; kind: 'info' }): Promise<unknown>;
  reload(): void;
  setStatus(status: ResetStatus): void;
  /** The card's own alerts. */
  errors: ErrorQueue;
}

/**
 * The card's button: asks, then backs up and resets, tells the user and reloads the page. A
 * failure is listed in the card and leaves it usable for another try.
 */
export async function confirmDatabaseReset(actions: ResetCardActions): Promise<void> {
  const confirmed = await actions.ask('Are you sure you want to reset the database?\nThis action cannot be undone.', {
    title: 'Zelvic',
    kind: 'warning'
  });
  console.info('Reset database confirmed:', confirmed);
  if (!confirmed) return;
  actions.setStatus('Resetting...');
  actions.errors.clear();
  const run = withErrorReport(
    async () => {
      await resetDatabase();
      actions.setStatus('Success');
      await actions.message('Database exported and reset successfully.', { title: 'Zelvic', kind: 'info' });
      actions.reload();
      return true;
    },
    { errorQueue: actions.errors }
  );
  if ((await run()) === null) actions.setStatus('Idle');
}

/** Where the reset's backup goes, for the card to show. */
export function backupFilePath(): Promise<string> {
  return fullPathOf(BACKUP_FILE);
}
