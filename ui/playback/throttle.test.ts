import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce, playerThrottle } from './throttle';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Calls `limited` with 0, 1, 2, ... at the given times and answers what reached `fn` and when. */
function drive(make: (fn: (n: number) => void) => (n: number) => void, at: number[], until: number) {
  const seen: Array<[number, number]> = [];
  const limited = make((n) => seen.push([n, Date.now()]));
  const start = Date.now();
  at.forEach((t, n) => setTimeout(() => limited(n), t));
  vi.advanceTimersByTime(until);
  return seen.map(([n, t]) => [n, t - start]);
}

describe('playerThrottle', () => {
  it.each([
    ['leading (default): the first of a window, at once', {}, [[0, 0], [3, 350]]],
    ['leading with trailing asked for: trailing is forced off', { leading: true, trailing: true }, [[0, 0], [3, 350]]],
    ['trailing only: the latest of a window, at its end', { leading: false }, [[2, 300], [3, 650]]]
  ])('%s', (_, options, expected) => {
    expect(drive((fn) => playerThrottle(fn, 300, options), [0, 100, 200, 350], 1000)).toEqual(expected);
  });

  it('reads a window length when the window starts', () => {
    let ms = 400;
    const seen: number[] = [];
    const throttled = playerThrottle((n: number) => seen.push(n), () => ms);
    throttled(1);
    ms = 800;
    vi.advanceTimersByTime(400);
    throttled(2); // a new window of 800 ms
    vi.advanceTimersByTime(500);
    throttled(3);
    vi.advanceTimersByTime(300);
    throttled(4);
    expect(seen).toEqual([1, 2, 4]);
  });

  it('cancel drops the pending call and opens a new window; flush runs it at once', () => {
    const seen: number[] = [];
    const throttled = playerThrottle((n: number) => seen.push(n), 300, { leading: false });
    throttled(1);
    throttled.cancel();
    vi.advanceTimersByTime(300);
    throttled(2);
    throttled.flush();
    expect(seen).toEqual([2]);
    vi.advanceTimersByTime(300);
    expect(seen).toEqual([2]);
  });
});

describe('debounce', () => {
  it.each([
    ['trailing: the latest call once the calls pause', 200, false, [[2, 350]]],
    ['immediate: the first at once, then each call made while waiting at its own timer end', 200, true, [[0, 0], [2, 350]]],
    ['no wait: every call at once', 0, false, [[0, 0], [1, 50], [2, 150]]]
  ])('%s', (_, wait, immediate, expected) => {
    expect(drive((fn) => debounce(fn, wait, immediate), [0, 50, 150], 1000)).toEqual(expected);
  });

  it('cancel drops the pending call; flush runs it now and only once', () => {
    const seen: number[] = [];
    const debounced = debounce((n: number) => seen.push(n), 100);
    debounced(1);
    debounced.cancel();
    debounced(2);
    debounced.flush();
    vi.advanceTimersByTime(200);
    expect(seen).toEqual([2]);
  });
});
