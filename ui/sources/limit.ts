// A bound on work in flight: bridge reads wait on a round trip each, so several run at once to
// keep the host busy, but never so many that a large folder floods it.

export type Limiter = <T>(job: () => Promise<T>) => Promise<T>;

/** Runs at most `width` jobs at a time; the others start in the order they were handed in. */
export function createLimiter(width: number): Limiter {
  if (!Number.isInteger(width) || width < 1) throw new Error(`Invalid limit: ${width}`);
  let running = 0;
  const waiting: (() => void)[] = [];
  // A finished job hands its slot straight to the next one waiting, so a newcomer cannot take it first.
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else running--;
  };
  return async <T>(job: () => Promise<T>): Promise<T> => {
    if (running >= width) await new Promise<void>((start) => waiting.push(start));
    else running++;
    try {
      return await job();
    } finally {
      release();
    }
  };
}
