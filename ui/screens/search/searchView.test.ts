import { describe, expect, it, vi } from 'vitest';
import { searchView, type SearchHit } from './searchView';

const hits = (library: string, count: number, from = 0): SearchHit[] =>
  Array.from({ length: count }, (_, i) => ({ id: `${library}-${from + i}`, trackId: `${library}-${from + i}`, score: 100 - from - i, libraryId: library }));

const base = { query: 'word', override: undefined, isGlobalOffline: false, isAvailable: (id: string) => id === 'up' };

describe('search view', () => {
  it('25 available matches list the first 20 in score order, numbered', () => {
    const view = searchView({ ...base, results: hits('up', 25) });
    expect(view.shown.map((h) => h.index)).toEqual([...Array(20).keys()]);
    expect(view.shown[0].trackId).toBe('up-0');
    expect(view).toMatchObject({ hiddenCount: 0, message: undefined, offerRemote: false });
  });

  it('30 matches, 12 of them unreachable: 18 listed and 12 counted hidden; online lists 20', () => {
    const results = [...hits('up', 18), ...hits('down', 12, 18)];
    expect(searchView({ ...base, results })).toMatchObject({ hiddenCount: 12, message: undefined });
    expect(searchView({ ...base, results }).shown).toHaveLength(18);
    const online = searchView({ ...base, results, override: 'online' });
    expect(online.shown).toHaveLength(20);
    expect(online.hiddenCount).toBe(0);
  });

  it('the hidden count covers every result, not only those among the first 20', () => {
    expect(searchView({ ...base, results: [...hits('up', 30), ...hits('down', 7, 30)] }).hiddenCount).toBe(7);
  });

  it.each([
    ['matches only in an unreachable library', hits('down', 3), undefined, false, 'Some libraries are unreachable', true],
    ['the same while the device is offline', hits('down', 3), undefined, true, 'You are currently offline', true],
    ['the same with offline mode forced', hits('down', 3), 'offline', true, 'Offline mode is active', true],
    ['no match at all', [], undefined, false, 'Nothing has been found :/', false],
    ['no match while offline mode is forced', [], 'offline', true, 'Nothing has been found :/', true],
    ['a result without a library', [{ id: 'x', trackId: 'x', score: 1 }], undefined, false, 'Some libraries are unreachable', true]
  ] as const)('%s', (_label, results, override, isGlobalOffline, message, offerRemote) => {
    expect(searchView({ ...base, results: [...results], override, isGlobalOffline })).toMatchObject({ shown: [], message, offerRemote });
  });

  it('an empty query shows nothing and says nothing', () => {
    expect(searchView({ ...base, query: '', results: hits('up', 3) })).toEqual({ shown: [], hiddenCount: 0, message: undefined, offerRemote: false });
  });

  it('results of two libraries taking turns: the first 20 reachable in order, every other one counted, each library asked once', () => {
    const isAvailable = vi.fn((id: string) => id === 'up');
    const results = Array.from({ length: 60 }, (_, i) => hits(i % 3 === 0 ? 'down' : 'up', 1, i)[0]);
    const view = searchView({ ...base, isAvailable, results });
    expect(view.shown.map((h) => h.trackId)).toEqual(results.filter((h) => h.libraryId === 'up').slice(0, 20).map((h) => h.trackId));
    expect(view.hiddenCount).toBe(20);
    expect(isAvailable.mock.calls).toEqual([['down'], ['up']]);
  });

  it('asks for each library once per result set', () => {
    const isAvailable = vi.fn((id: string) => id === 'up');
    searchView({ ...base, isAvailable, results: [...hits('up', 40), ...hits('down', 40, 40)] });
    expect(isAvailable.mock.calls).toEqual([['up'], ['down']]);
  });
});
