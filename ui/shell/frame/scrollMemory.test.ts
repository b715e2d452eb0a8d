import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createScrollMemory } from './scrollMemory';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('scroll memory', () => {
  it.each([
    ['back or forward to a stored pattern', 'popstate', '/app/album/[albumId]', [[640]]],
    ['a link to a stored pattern', 'link', '/app/album/[albumId]', []],
    ['a programmatic navigation', 'goto', '/app/album/[albumId]', []],
    ['back to a pattern never left', 'popstate', '/app/browse', []]
  ])('restores on %s', async (_, type, routeId, calls) => {
    const memory = createScrollMemory();
    memory.leave('/app/album/[albumId]', 640);
    const scroll = vi.fn();
    memory.arrive(routeId, type, scroll);
    await vi.advanceTimersByTimeAsync(199);
    expect(scroll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(scroll.mock.calls).toEqual(calls);
  });

  it('keeps the last offset left on the pattern, whichever album it was', async () => {
    const memory = createScrollMemory();
    memory.leave('/app/album/[albumId]', 100);
    memory.leave('/app/album/[albumId]', 250);
    const scroll = vi.fn();
    memory.arrive('/app/album/[albumId]', 'popstate', scroll);
    await vi.advanceTimersByTimeAsync(200);
    expect(scroll).toHaveBeenCalledWith(250);
  });
});
