// What the data layer needs of the list of libraries. The sources area owns that list and
// registers itself here, so the data layer imports nothing of it.
import type { ExchangeLibrary } from './exchangeCore';

export interface LibrarySource {
  enabledLibraryIds(): string[];
  /** Resolves once stored passwords are joined into the records. */
  ready(): Promise<void>;
  list(): ExchangeLibrary[];
  /** Known libraries take the entry's address; unknown ones are added, enabled. */
  merge(entries: ExchangeLibrary[]): void;
  has(libraryId: string): boolean;
  add(library: ExchangeLibrary): unknown;
}

let registered: LibrarySource | undefined;

export function registerLibrarySource(source: LibrarySource): void {
  registered = source;
}

export function librarySource(): LibrarySource {
  if (!registered) throw new Error('DATABASE | No library source registered');
  return registered;
}
