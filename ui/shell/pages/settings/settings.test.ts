import { describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { whenFalse } from '../../frame/reset';
import { MAX_ENTRIES_BOUNDS, THRESHOLD_BOUNDS, clampField, localeLabel, scrollToFragment } from './settings';

describe('preference fields', () => {
  it.each([
    ['threshold 0', 0, THRESHOLD_BOUNDS, 1],
    ['threshold cleared', null, THRESHOLD_BOUNDS, 1],
    ['threshold 250', 250, THRESHOLD_BOUNDS, 100],
    ['threshold 55', 55, THRESHOLD_BOUNDS, 55],
    ['threshold 55.5, not rounded', 55.5, THRESHOLD_BOUNDS, 55.5],
    ['max entries 50', 50, MAX_ENTRIES_BOUNDS, 100],
    ['max entries 99999', 99999, MAX_ENTRIES_BOUNDS, 25000],
    ['max entries 12345, not rounded to the step', 12345, MAX_ENTRIES_BOUNDS, 12345],
    ['max entries not a number', Number.NaN, MAX_ENTRIES_BOUNDS, 100]
  ])('%s stores %s', (_, typed, bounds, stored) => {
    expect(clampField(typed, bounds)).toBe(stored);
  });
});

describe('settings page helpers', () => {
  it.each([
    ['en', 'English'],
    ['it', 'Italiano'],
    ['de', 'DE']
  ])('labels %s as %s', (code, label) => {
    expect(localeLabel(code)).toBe(label);
  });

  it.each([
    ['#output', ['output'], 1],
    ['#libraries', ['libraries'], 0],
    ['', [], 0]
  ])('the fragment %s looks up %o and scrolls %i times', (hash, looked, scrolls) => {
    const scrollIntoView = vi.fn();
    const lookup = vi.fn((id: string) => (id === 'output' ? { scrollIntoView } : null));
    scrollToFragment(hash, lookup);
    expect(lookup.mock.calls.map(([id]) => id)).toEqual(looked);
    expect(scrollIntoView).toHaveBeenCalledTimes(scrolls);
    if (scrolls) expect(scrollIntoView).toHaveBeenCalledWith({ behavior: 'smooth' });
  });

  it('waits for a running import before the reset goes on', async () => {
    const busy = writable(true);
    let ended = false;
    const waiting = whenFalse(busy).then(() => (ended = true));
    await Promise.resolve();
    expect(ended).toBe(false);
    busy.set(false);
    await waiting;
    expect(ended).toBe(true);
    await expect(whenFalse(busy)).resolves.toBeUndefined();
  });
});
