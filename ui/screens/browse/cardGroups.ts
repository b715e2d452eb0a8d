// A long grid of cards drawn as a column of grids: a page appended lays out its own group, not
// every card shown before it (the engine lays a whole grid out again when it gains an item).

/** Cards per group: a whole number of rows at every column count of the grid (2 to 6). */
export const GROUP_SIZE = 60;

/**
 * `items` in groups of `size`. A group holding the same items as the group at its place in
 * `previous` is that very array, so the groups before the last one are not drawn again.
 */
export function groupsOf<T>(items: readonly T[], size = GROUP_SIZE, previous: readonly T[][] = []): T[][] {
  const groups: T[][] = [];
  for (let start = 0; start < items.length; start += size) {
    const before = previous[groups.length];
    const end = Math.min(start + size, items.length);
    const same = before?.length === end - start && before.every((item, i) => item === items[start + i]);
    groups.push(same ? before : items.slice(start, end));
  }
  return groups;
}
