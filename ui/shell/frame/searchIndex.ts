import { searchState } from './searchState.svelte';

let started = false;

/**
 * Starts the index rebuild once per page life; the search box opens when it ends and stays shut
 * when it fails. The /app layout's load runs again for every redirect of the first navigation
 * ("/" to "/app" to the welcome pages), which must not rebuild the index each time.
 */
export function startSearchIndex(rebuild: () => Promise<unknown>): void {
  if (started) return;
  started = true;
  rebuild().then(
    () => (searchState.ready = true),
    (failure) => console.warn('Search index rebuild failed:', failure)
  );
}
