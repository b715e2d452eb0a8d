// Which search results the page lists while libraries are out of reach, and what it says when
// it lists none.
import type { Override } from '../../shell/connectivity';

export const SHOWN_RESULTS = 20;

export interface SearchHit {
  id: string;
  score: number;
  trackId: string;
  libraryId?: string;
  [field: string]: unknown;
}

export interface SearchView<T extends SearchHit> {
  shown: (T & { index: number })[];
  hiddenCount: number;
  /** The centred message in place of the list, or none. */
  message: string | undefined;
  /** "Show remote content" under the message. */
  offerRemote: boolean;
}

export interface SearchViewInput<T extends SearchHit> {
  query: string;
  results: T[];
  override: Override | null;
  isGlobalOffline: boolean;
  /** Asked once per library of the result set, never per result. */
  isAvailable: (libraryId: string) => boolean;
}

export function searchView<T extends SearchHit>({ query, results, override, isGlobalOffline, isAvailable }: SearchViewInput<T>): SearchView<T> {
  if (query === '') return { shown: [], hiddenCount: 0, message: undefined, offerRemote: false };
  // A search can match tens of thousands of tracks: only the first few visible are copied, the
  // rest are only counted, and runs of one library ask for it once.
  let first: T[];
  let hiddenCount = 0;
  if (override === 'online') first = results.slice(0, SHOWN_RESULTS);
  else {
    const available = new Map<string, boolean>();
    const availableOf = (libraryId: string | undefined) => {
      if (libraryId === undefined) return false;
      let known = available.get(libraryId);
      if (known === undefined) {
        known = isAvailable(libraryId);
        available.set(libraryId, known);
      }
      return known;
    };
    first = [];
    // Null until the first hit's library is asked for.
    let library: string | undefined | null = null;
    let reachable = false;
    for (const hit of results) {
      if (hit.libraryId !== library) {
        library = hit.libraryId;
        reachable = availableOf(library);
      }
      if (!reachable) hiddenCount++;
      else if (first.length < SHOWN_RESULTS) first.push(hit);
    }
  }
  const shown = first.map((hit, index) => ({ ...hit, index }));
  let message: string | undefined;
  if (shown.length === 0) {
    if (hiddenCount > 0) {
      message =
        override === 'offline' ? 'Offline mode is active' : isGlobalOffline ? 'You are currently offline' : 'Some libraries are unreachable';
    } else {
      message = 'Nothing has been found :/';
    }
  }
  return { shown, hiddenCount, message, offerRemote: shown.length === 0 && (hiddenCount > 0 || override === 'offline') };
}
