import { searchState } from './searchState.svelte';

// User-timing marks around the rebuild: the frame benchmark tells the index's share of the
// start-up's work by them.
export const INDEX_START_MARK = 'search-index:start';
export const INDEX_END_MARK = 'search-index:end';

let started = false;

/**
 * Starts the index rebuild once per page life; the search box opens when it ends and stays shut
 * when it fails. The /app layout is made again after an error page, which must not rebuild the
 * index each time.
 */
export function startSearchIndex(rebuild: () => Promise<unknown>): void {
  if (started) return;
  started = true;
  performance.mark(INDEX_START_MARK);
  rebuild()
    .then(
      () => (searchState.ready = true),
      (failure) => console.warn('Search index rebuild failed:', failure)
    )
    .finally(() => performance.mark(INDEX_END_MARK));
}

/** Runs `work` once the frame being drawn now is on the screen; the answer cancels it. */
export function afterNextPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(work, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
