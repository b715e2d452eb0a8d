import { describe, expect, it } from 'vitest';
import { groupsOf } from './cardGroups';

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
});
