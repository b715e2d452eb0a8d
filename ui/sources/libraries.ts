// The list of libraries (music sources), one JSON value per library in local storage under
// "library:" + its id, held in memory in storage order.
import { STORAGE_KEYS, listStoredByPrefix, removeStored, setStoredJson } from '../shell/storage';

export type LibraryType = 'filesystem' | 'dlna' | 'smb';

export interface LibraryRecord {
  libraryId: string;
  type: LibraryType;
  enabled: boolean;
  friendlyName?: string;
  lastScannedAt?: string;
  importedAt?: string;
  rootPath?: string;
  pathAvailable?: boolean;
  host?: string;
  share?: string;
  username?: string;
  password?: string;
  smbAvailable?: boolean;
  UDN?: string;
  id?: string;
  deviceType?: string;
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

let records: LibraryRecord[] | undefined;

function loaded(): LibraryRecord[] {
  records ??= listStoredByPrefix<LibraryRecord>(PREFIX);
  return records;
}

/** Forgets the in-memory list so the next read loads storage again. */
export function reloadLibraries(): void {
  records = undefined;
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

function store(record: LibraryRecord): void {
  setStoredJson(PREFIX + record.libraryId, record);
}

export function addLibrary(record: Partial<LibraryRecord>): { library: LibraryRecord; added: boolean } {
  if (!record.libraryId) throw new Error('CRITICAL | addLibrary requires a libraryId');
  const existing = loaded().find((l) => l.libraryId === record.libraryId);
  if (existing) return { library: existing, added: false };
  if (!record.type) throw new Error('CRITICAL | addLibrary requires a type');
  const { libraryId, type, enabled, ...rest } = record;
  const library = { ...rest, libraryId, type, enabled: enabled ?? false } as LibraryRecord;
  console.log('ADD LIBRARY |', type, libraryId);
  store(library);
  loaded().push(library);
  return { library, added: true };
}

/** A known library only takes the entry's address; an unknown one is added, enabled. */
export function mergeDiscoveredLibraries(entries: Partial<LibraryRecord>[]): void {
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
}

export function clearLibraries(): void {
  const storage = globalThis.localStorage;
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key?.startsWith(PREFIX)) removeStored(key);
  }
  records = [];
}
