import type { Readable } from 'svelte/store';

/** Resolves once the flag reads false (at once when it does already). */
export function whenFalse(flag: Readable<boolean>): Promise<void> {
  return new Promise((resolve) => {
    let stop: (() => void) | undefined;
    let done = false;
    stop = flag.subscribe((value) => {
      if (value || done) return;
      done = true;
      resolve();
      stop?.();
    });
    if (done) stop();
  });
}
