import { describe, expect, it } from 'vitest';
import { groupsOf, pagedGroupsOf } from './cardGroups';

const items = (count: number) => Array.from({ length: count }, (_, i) => ({ i }));

describe('card groups', () => {
  it.each([
    [0, []],
    [3, [3]],
    [6, [3, 3]],
    [7, [3, 3, 1]]
  ])('%i items in groups of 3: %j', (count, sizes) => {
    const list = items(count);
    const groups = groupsOf(list, 3);
    expect(groups.map((g) => g.length)).toEqual(sizes);
    expect(groups.flat()).toEqual(list);
  });

  it('keeps the groups whose items did not change, and makes the others anew', () => {
    const list = items(7);
    const before = groupsOf(list, 3);
    const grown = groupsOf([...list, ...items(3)], 3, before);
    expect(grown.map((g, i) => g === before[i])).toEqual([true, true, false, false]);
    // A group of the same length with another item in it is not kept.
    const other = [...list.slice(0, 3), { i: 99 }, ...list.slice(4)];
    expect(groupsOf(other, 3, before).map((g, i) => g === before[i])).toEqual([true, false, true]);
  });

  it.each([
    [0, []],
    [20, [[20]]],
    [130, [[20, 20, 20], [20, 20, 20], [10]]]
  ])('%i items in groups of 60 split into pages of 20: %j', (count, sizes) => {
    const list = items(count);
    const groups = pagedGroupsOf(list, 20);
    expect(groups.map((group) => group.map((page) => page.length))).toEqual(sizes);
    expect(groups.flat(2)).toEqual(list);
  });

  it('a page appended keeps the pages before it, also in the group it joins', () => {
    const list = items(70);
    const before = pagedGroupsOf(list, 20);
    const grown = pagedGroupsOf([...list, ...items(10)], 20, before);
    expect(grown[0]).toBe(before[0]);
    expect(grown[1]).not.toBe(before[1]);
    expect(grown[1].map((page) => page.length)).toEqual([20]);
    const next = pagedGroupsOf([...grown.flat(2), ...items(20)], 20, grown);
    expect(next[1][0]).toBe(grown[1][0]);
    expect(next[1].map((page) => page.length)).toEqual([20, 20]);
  });
});
