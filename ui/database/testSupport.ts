// Helpers for the database's unit tests (fake-indexeddb): databases in older layouts.
import { Dexie } from 'dexie';
import { SCHEMA_LAYOUTS, createLibraryDb, type LibraryDb } from './db';

type Rows = Record<string, Record<string, unknown>[]>;

let counter = 0;

/** A database name no other test uses. */
export function uniqueDbName(label = 'test'): string {
  return `zelvic-${label}-${++counter}-${Math.random().toString(36).slice(2, 8)}`;
}

/** Creates a database in the layout of `version` (no upgrade steps) holding `rows`. */
export async function createDbAtVersion(name: string, version: number, rows: Rows = {}): Promise<void> {
  const old = new Dexie(name);
  for (const [v, layout] of SCHEMA_LAYOUTS) if (v <= version) old.version(v).stores(layout);
  await old.open();
  for (const [table, list] of Object.entries(rows)) await old.table(table).bulkAdd(list);
  old.close();
}

/** Opens `name` with the program's declaration, running whatever upgrades are due. */
export async function openCurrent(name: string): Promise<LibraryDb> {
  const db = createLibraryDb(name);
  await db.open();
  return db;
}

export async function nativeVersion(name: string): Promise<number> {
  const names = await indexedDB.databases();
  return names.find((d) => d.name === name)?.version ?? 0;
}

/** A local storage for tests that run without a DOM. */
export class MemoryStorage implements Storage {
  #items = new Map<string, string>();
  get length(): number {
    return this.#items.size;
  }
  clear(): void {
    this.#items.clear();
  }
  getItem(key: string): string | null {
    return this.#items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.#items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.#items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.#items.set(key, String(value));
  }
}
