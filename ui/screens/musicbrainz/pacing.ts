// How requests to the two services are spread out: the MusicBrainz web service bans clients that
// send more than one request a second, and the Cover Art Archive is asked a few at a time.

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Sends once when its turn comes; `atLeast` adds a delay counted from now (a server's Retry-After). */
export type Turn = <T>(send: () => Promise<T>, atLeast?: number) => Promise<T>;

/**
 * Runs tasks one at a time, in the order given. Every send of a task waits for its turn, and a
 * send starts at least `spacingMs` after the previous one ended, also when a task sends twice:
 * so the server sees requests at least that far apart, whatever the network's delays.
 */
export function createSpacedQueue(spacingMs: number): <T>(task: (turn: Turn) => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  let lastEnd = Number.NEGATIVE_INFINITY;
  const turn: Turn = async (send, atLeast = 0) => {
    const wait = Math.max(lastEnd + spacingMs - Date.now(), atLeast);
    if (wait > 0) await sleep(wait);
    try {
      return await send();
    } finally {
      lastEnd = Date.now();
    }
  };
  return <T>(task: (turn: Turn) => Promise<T>): Promise<T> => {
    const result = tail.then(() => task(turn));
    tail = result.catch(() => {});
    return result;
  };
}

/** Runs at most `limit` tasks at once; the others wait in the order given. */
export function createLimiter(limit: number): <T>(task: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <T>(task: () => Promise<T>): Promise<T> => {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve));
    else running++;
    try {
      return await task();
    } finally {
      const next = waiting.shift();
      if (next) next();
      else running--;
    }
  };
}
