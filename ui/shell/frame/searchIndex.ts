import { searchState } from './searchState.svelte';

/** Starts the index rebuild; the search box opens when it ends and stays shut when it fails. */
export function startSearchIndex(rebuild: () => Promise<unknown>): void {
  rebuild().then(
    () => (searchState.ready = true),
    (failure) => console.warn('Search index rebuild failed:', failure)
  );
}
