/** The nearest ancestor of `element` that scrolls: the area whose view a list is measured against. */
export function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const { overflowY, overflowX } = getComputedStyle(parent);
    if (/(auto|scroll)/.test(overflowY) || /(auto|scroll)/.test(overflowX)) return parent;
  }
  return null;
}
