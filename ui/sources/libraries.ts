// The list of libraries (music sources), one JSON value per library in local storage under
// "library:" + its id, held in memory in storage order as one reactive list.
//
// SMB passwords never go into local storage: they live in the desktop's credential store under
// the library's id and are joined back into the in-memory records once the list is loaded.
import { format } from 'date-fns';
import { get, writable, type Readable } from 'svelte/store';
import { libraryDb, type FolderRecord, type LibraryDb } from '../database/db';
import { registerLibrarySource } from '../database/librarySource';
import { deleteSecret, getSecret, setSecret } from '../platform/secret';
import { errorMessage } from '../shell/errors';
import { findFolderRow } from './folderKeys';
import { STORAGE_KEYS, removeStored, setStoredJson } from '../shell/storage';

export type LibraryType = 'filesystem' | 'dlna' | 'smb';

export interface LibraryIcon {
  mimetype: string;
  width: string;
  height: string;
  depth: string;
  url: string;
}

export interface LibraryService {
  serviceType: string;
  SCPDURL: string;
  controlURL: string;
  eventSubURL: string;
}

export interface LibraryRecord {
  libraryId: string;
  type: LibraryType;
  enabled: boolean;
  friendlyName?: string;
  /** "yyyy-MM-dd HH:mm" of the end of the last folder scan, failed ones included. */
  lastScannedAt?: string;
  /** "yyyy-MM-dd HH:mm" of the end of the last completed import. */
  importedAt?: string;
  // folder libraries
  rootPath?: string;
  pathAvailable?: boolean;
  // SMB shares
  host?: string;
  share?: string;
  username?: string;
  password?: string;
  smbAvailable?: boolean;
  // media servers
  UDN?: string;
  id?: string;
  deviceType?: string;
  manufacturer?: string;
  manufacturerURL?: string;
  modelName?: string;
  modelNumber?: string;
  modelDescription?: string;
  icons?: LibraryIcon[];
  services?: Record<string, LibraryService>;
  href?: string;
  location?: string;
  server?: string;
  ip?: string;
  tailscaleIp?: string;
  lanAvailable?: boolean;
  tailscaleAvailable?: boolean;
  [field: string]: unknown;
}

const PREFIX = STORAGE_KEYS.libraryPrefix;
const TAG = 'LIBRARIES |';

let records: LibraryRecord[] | undefined;
const list = writable<LibraryRecord[]>([]);

/** A stored entry under "library:" that does not read as a library, as it stands in storage. */
export interface DamagedLibrary {
  key: string;
  text: string;
}

const damaged = writable<DamagedLibrary[]>([]);

/** Entries left out of the list because they cannot be read; the user may remove them. */
export const damagedLibraries: Readable<DamagedLibrary[]> = {
  subscribe(run, invalidate) {
    loaded();
    return damaged.subscribe(run, invalidate);
  }
};

function isLibraryRecord(value: unknown): value is LibraryRecord {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const { libraryId } = value as { libraryId?: unknown };
  return typeof libraryId === 'string' && libraryId !== '';
}

/**
 * Every stored library, in storage order. An entry that is not JSON or not a library record is
 * skipped with a warning: one damaged value must not stop the start or hide the other libraries.
 */
function readStoredLibraries(): LibraryRecord[] {
  const storage = globalThis.localStorage;
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(PREFIX)) keys.push(key);
  }
  const found: LibraryRecord[] = [];
  const unreadable: DamagedLibrary[] = [];
  for (const key of keys) {
    const text = storage.getItem(key);
    if (text === null) continue;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    if (isLibraryRecord(value)) {
      found.push({ ...value });
    } else {
      unreadable.push({ key, text });
      console.warn(TAG, 'A stored library cannot be read and is left out |', key);
    }
  }
  damaged.set(unreadable);
  return found;
}

/** Removes a stored entry that could not be read as a library. */
export function removeDamagedLibrary(key: string): void {
  loaded();
  const entries = get(damaged);
  if (!entries.some((entry) => entry.key === key)) return;
  removeStored(key);
  damaged.set(entries.filter((entry) => entry.key !== key));
}
let secretsJoined: Promise<void> = Promise.resolve();

/** What the credential store holds per library id, as far as this page knows (null: nothing). */
const knownSecrets = new Map<string, string | null>();
/** Ids whose stored record still carries a clear password that has not reached the store yet. */
const clearPending = new Set<string>();
let secretWrites: Promise<unknown> = Promise.resolve();

function loaded(): LibraryRecord[] {
  if (!records) {
    records = readStoredLibraries();
    list.set(records);
    secretsJoined = joinSecrets(records);
  }
  return records;
}

function publish(): void {
  list.set(loaded());
}

/** The reactive list every screen reads; it changes only through the operations below. */
export const librariesStore: Readable<LibraryRecord[]> = {
  subscribe(run, invalidate) {
    loaded();
    return list.subscribe(run, invalidate);
  }
};

/** Resolves once the stored passwords are joined into the loaded records (never fails). */
export function librariesReady(): Promise<void> {
  loaded();
  return secretsJoined.then(() => secretWrites).then(
    () => undefined,
    () => undefined
  );
}

/** Forgets the in-memory list so the next read loads storage again. */
export function reloadLibraries(): void {
  records = undefined;
  knownSecrets.clear();
  clearPending.clear();
}

function secretLabel(record: LibraryRecord): string {
  return `Zelvic library ${record.friendlyName ?? record.libraryId}`;
}

function storedForm(record: LibraryRecord): LibraryRecord {
  if (clearPending.has(record.libraryId)) return record;
  const { password: _password, ...rest } = record;
  return rest as LibraryRecord;
}

function writeStored(record: LibraryRecord): void {
  setStoredJson(PREFIX + record.libraryId, storedForm(record));
}

function usesSecret(record: LibraryRecord): boolean {
  return record.type === 'smb' || typeof record.password === 'string' || knownSecrets.has(record.libraryId);
}

function warnStore(failure: unknown): void {
  console.warn(TAG, 'Credential store unavailable; the password is kept for this session only |', errorMessage(failure));
}

/**
 * Brings the credential store in line with the record's password; writes run one at a time.
 * Called only where the password itself was given or taken away: a record that merely lacks
 * it (its stored password not read back yet) must never remove it.
 */
function syncSecret(record: LibraryRecord): void {
  if (!usesSecret(record)) return;
  const id = record.libraryId;
  const wanted = typeof record.password === 'string' && record.password !== '' ? record.password : null;
  if (knownSecrets.has(id) && knownSecrets.get(id) === wanted) return;
  knownSecrets.set(id, wanted);
  const label = secretLabel(record);
  secretWrites = secretWrites.then(async () => {
    try {
      if (wanted === null) await deleteSecret(id);
      else await setSecret(id, wanted, label);
    } catch (failure) {
      if (knownSecrets.get(id) === wanted) knownSecrets.delete(id);
      warnStore(failure);
      return;
    }
    // A password that was still in clear in storage can go now that the store holds it.
    const current = records?.find((l) => l.libraryId === id);
    if (current && clearPending.has(id) && (current.password ?? null) === wanted) {
      clearPending.delete(id);
      writeStored(current);
    }
  });
}

async function joinSecrets(loadedRecords: LibraryRecord[]): Promise<void> {
  for (const record of loadedRecords) {
    if (record.type !== 'smb') continue;
    if (typeof record.password === 'string' && record.password !== '') {
      // Written in clear by an older edition: usable at once, moved to the store.
      clearPending.add(record.libraryId);
      syncSecret(record);
      continue;
    }
    try {
      const password = await getSecret(record.libraryId);
      if (records !== loadedRecords) return;
      // A password given or removed while the lookup ran wins over the stored one; any other
      // change made meanwhile left the store alone, so the password joins the current record.
      if (knownSecrets.has(record.libraryId)) continue;
      knownSecrets.set(record.libraryId, password);
      const current = records.find((l) => l.libraryId === record.libraryId);
      if (password !== null && current && current.password === undefined) {
        current.password = password;
        publish();
      }
    } catch (failure) {
      console.warn(TAG, 'Could not read the password of', record.libraryId, '|', errorMessage(failure));
    }
  }
}

/** Writes the record; its password goes to the credential store only when `passwordGiven`. */
function store(record: LibraryRecord, { passwordGiven = false }: { passwordGiven?: boolean } = {}): void {
  writeStored(record);
  // A password still in clear in storage is moved at every write until the store takes it.
  if (passwordGiven || clearPending.has(record.libraryId)) syncSecret(record);
}

/** Local time as libraries show it: "yyyy-MM-dd HH:mm". */
export function libraryNow(date: Date = new Date()): string {
  return format(date, 'yyyy-MM-dd HH:mm');
}

function byImportedAt(a: LibraryRecord, b: LibraryRecord): number {
  if (!a.importedAt && !b.importedAt) return 0;
  if (!a.importedAt) return 1;
  if (!b.importedAt) return -1;
  return a.importedAt.localeCompare(b.importedAt);
}

/** Enabled libraries first, each group by `importedAt`, never-imported ones last. */
export function listLibraries(filter: { type?: LibraryType; enabled?: boolean } = {}): LibraryRecord[] {
  const matching = loaded().filter(
    (l) => (filter.type === undefined || l.type === filter.type) && (filter.enabled === undefined || l.enabled === filter.enabled)
  );
  const enabled = matching.filter((l) => l.enabled === true).sort(byImportedAt);
  const others = matching.filter((l) => l.enabled !== true).sort(byImportedAt);
  return [...enabled, ...others];
}

export function getEnabledLibraryIds(): string[] {
  return loaded()
    .filter((l) => l.enabled === true)
    .map((l) => l.libraryId);
}

export function hasLibrary(libraryId: string): boolean {
  return loaded().some((l) => l.libraryId === libraryId);
}

export function getLibrary(libraryId: string): LibraryRecord {
  const library = loaded().find((l) => l.libraryId === libraryId);
  if (!library) {
    const url = (globalThis as { location?: { href?: string } }).location?.href;
    throw new Error(`CRITICAL | Library not found | id: ${libraryId} url: ${url}`);
  }
  return library;
}

export function addLibrary(record: Partial<LibraryRecord>): { library: LibraryRecord; added: boolean } {
  if (!record.libraryId) throw new Error('CRITICAL | addLibrary requires a libraryId');
  const existing = loaded().find((l) => l.libraryId === record.libraryId);
  if (existing) return { library: existing, added: false };
  if (!record.type) throw new Error('CRITICAL | addLibrary requires a type');
  const { libraryId, type, enabled, ...rest } = record;
  const library = { ...rest, libraryId, type, enabled: enabled ?? false } as LibraryRecord;
  console.log('ADD LIBRARY |', type, libraryId);
  store(library, { passwordGiven: typeof library.password === 'string' && library.password !== '' });
  loaded().push(library);
  publish();
  return { library, added: true };
}

/** Merges `partial` over the stored record; a field given as undefined is dropped. */
export function updateLibrary(libraryId: string, partial: Partial<LibraryRecord>): { id: string; partial: Partial<LibraryRecord> } {
  const current = getLibrary(libraryId);
  const updated = { ...current, ...partial, libraryId: current.libraryId } as LibraryRecord;
  for (const [key, value] of Object.entries(partial)) if (value === undefined) delete updated[key];
  const all = loaded();
  all[all.indexOf(current)] = updated;
  store(updated, { passwordGiven: Object.hasOwn(partial, 'password') });
  publish();
  return { id: libraryId, partial };
}

export interface DeleteLibraryResult {
  /**
   * Folders of other libraries set back to pending: they held music of this library (the same
   * files give the same ids), so the next import reads them again and restores what went.
   */
  foldersPending: number;
}

/**
 * Removes the library's folders, tracks, albums and artists, then the library itself. Lyrics,
 * downloads, likes, playlists, history and folder grants stay. Folders of other libraries whose
 * rows this library's folders had replaced are set back to pending.
 */
export async function deleteLibrary(libraryId: string, db: LibraryDb = libraryDb): Promise<DeleteLibraryResult> {
  if (typeof libraryId !== 'string' || libraryId === '') {
    throw new Error(`CRITICAL | deleteLibrary requires a valid libraryId, got: ${libraryId}`);
  }
  const foldersPending = await db.transaction('rw', [db.albums, db.artists, db.tracks, db.folders], async () => {
    const own = await db.folders.where('libraryId').equals(libraryId).toArray();
    await db.albums.where('libraryId').equals(libraryId).delete();
    await db.artists.where('libraryId').equals(libraryId).delete();
    await db.tracks.where('libraryId').equals(libraryId).delete();
    await db.folders.where('libraryId').equals(libraryId).delete();
    const others = own.flatMap((folder) => folder.displaced ?? []).filter((ref) => ref.libraryId !== libraryId);
    const rows = await Promise.all(others.map((ref) => findFolderRow(ref.sourceId, ref.libraryId, db)));
    const reread = new Map<string, FolderRecord>();
    for (const row of rows) if (row && row.libraryId !== libraryId && row.synced !== 0) reread.set(row.sourceId, row);
    await db.folders.bulkPut([...reread.values()].map((row) => ({ ...row, synced: 0 })));
    return reread.size;
  });
  if (foldersPending > 0) console.info(TAG, 'Folders of other libraries will be read again |', { libraryId, foldersPending });
  const all = loaded();
  const index = all.findIndex((l) => l.libraryId === libraryId);
  if (index >= 0) {
    const [removed] = all.splice(index, 1);
    syncSecret({ ...removed, password: undefined });
  }
  removeStored(PREFIX + libraryId);
  clearPending.delete(libraryId);
  publish();
  return { foldersPending };
}

/** Removes every library key and empties the list (the database reset). */
export function clearLibraries(): void {
  for (const library of loaded()) syncSecret({ ...library, password: undefined });
  const storage = globalThis.localStorage;
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key?.startsWith(PREFIX)) removeStored(key);
  }
  clearPending.clear();
  records = [];
  damaged.set([]);
  publish();
}

export function markLibraryScanned(libraryId: string): void {
  updateLibrary(libraryId, { lastScannedAt: libraryNow() });
}

export function markLibraryImported(libraryId: string): void {
  updateLibrary(libraryId, { importedAt: libraryNow(), enabled: true });
}

/** A known library only takes the entry's address; an unknown one is added, enabled. */
export function mergeDiscoveredLibraries(entries: Partial<LibraryRecord>[]): void {
  try {
    for (const entry of entries) {
      const known = loaded().find((l) => l.libraryId === entry.libraryId);
      if (known) {
        if (entry.ip === undefined) delete known.ip;
        else known.ip = entry.ip;
        store(known);
      } else {
        addLibrary({ ...entry, enabled: true });
      }
    }
  } finally {
    publish();
  }
}

registerLibrarySource({
  enabledLibraryIds: getEnabledLibraryIds,
  ready: librariesReady,
  list: () => listLibraries(),
  merge: (entries) => mergeDiscoveredLibraries(entries as Partial<LibraryRecord>[]),
  has: hasLibrary,
  add: (library) => addLibrary(library as Partial<LibraryRecord>)
});
