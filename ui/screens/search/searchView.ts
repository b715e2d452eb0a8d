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
  let visible = results;
  if (override !== 'online') {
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
    visible = results.filter((hit) => availableOf(hit.libraryId));
  }
  const hiddenCount = results.length - visible.length;
  const shown = visible.slice(0, SHOWN_RESULTS).map((hit, index) => ({ ...hit, index }));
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
