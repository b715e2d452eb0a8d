// A long grid of cards drawn as a column of grids: a page appended lays out its own group, not
// every card shown before it (the engine lays a whole grid out again when it gains an item).
// Within a group each page of cards has a box-less wrapper of its own, so a page appended goes
// into the document in one insertion: the engine's cost of a live insertion is paid per card
// otherwise, and dominated the frame that shows a new page.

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

/**
 * `items` in groups of `GROUP_SIZE`, each split into pages of `pageSize` (a divisor of it); the
 * pages and groups that did not change are the very arrays of `previous`.
 */
export function pagedGroupsOf<T>(items: readonly T[], pageSize: number, previous: readonly T[][][] = []): T[][][] {
  const pages = groupsOf(items, pageSize, previous.flat());
  return groupsOf(pages, GROUP_SIZE / pageSize, previous);
}
