// Stand-in until the playback area lands: a trailing debounce.
export function debounce<A extends unknown[]>(fn: (...args: A) => unknown, waitMs: number): ((...args: A) => void) & { cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = (...args: A) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), waitMs);
  };
  return Object.assign(run, { cancel: () => clearTimeout(timer) });
}
