// Rate limits shared by the player store, the renderer store, the download queue and the frame.

type Fn<A extends unknown[]> = (...args: A) => unknown;

export interface Limited<A extends unknown[]> {
  (...args: A): void;
  /** Drops the pending call and ends the running window. */
  cancel(): void;
  /** Runs the pending call now, if there is one. */
  flush(): void;
}

export interface ThrottleOptions {
  leading?: boolean;
  trailing?: boolean;
}

/**
 * One call per window. With `leading` (the default) the first call of a window runs at once and
 * the rest of the window is dropped; `trailing` (only without `leading`) runs the window's latest
 * call when it ends. `ms` may be a function: it is read when a window starts, so a running window
 * keeps its length.
 */
export function playerThrottle<A extends unknown[]>(
  fn: Fn<A>,
  ms: number | (() => number),
  { leading = true, trailing = !leading }: ThrottleOptions = {}
): Limited<A> {
  const runTrailing = leading ? false : trailing;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;

  const endWindow = () => {
    timer = undefined;
    const args = pending;
    pending = undefined;
    if (args && runTrailing) fn(...args);
  };

  const throttled = ((...args: A) => {
    if (timer !== undefined) {
      if (runTrailing) pending = args;
      return;
    }
    timer = setTimeout(endWindow, typeof ms === 'function' ? ms() : ms);
    if (leading) fn(...args);
    else if (runTrailing) pending = args;
  }) as Limited<A>;

  throttled.cancel = () => {
    clearTimeout(timer);
    timer = undefined;
    pending = undefined;
  };
  throttled.flush = () => {
    const args = pending;
    throttled.cancel();
    if (args) fn(...args);
  };
  return throttled;
}

/**
 * Trailing debounce: every call restarts a `wait` ms timer and the latest call runs when it ends.
 * With `immediate`, a call made while no timer runs goes at once and its timer end runs nothing.
 * Without `wait`, every call runs at once.
 */
export function debounce<A extends unknown[]>(fn: Fn<A>, wait?: number, immediate = false): Limited<A> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: A | undefined;

  const run = () => {
    timer = undefined;
    const args = pending;
    pending = undefined;
    if (args) fn(...args);
  };

  const debounced = ((...args: A) => {
    if (!wait) {
      fn(...args);
      return;
    }
    const idle = timer === undefined;
    clearTimeout(timer);
    timer = setTimeout(run, wait);
    if (immediate && idle) {
      pending = undefined;
      fn(...args);
    } else {
      pending = args;
    }
  }) as Limited<A>;

  debounced.cancel = () => {
    clearTimeout(timer);
    timer = undefined;
    pending = undefined;
  };
  debounced.flush = () => {
    const args = pending;
    debounced.cancel();
    if (args) fn(...args);
  };
  return debounced;
}
