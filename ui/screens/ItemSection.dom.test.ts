import { cleanup, render, screen } from '@testing-library/svelte';
import { createRawSnippet, flushSync, tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ItemSection from './ItemSection.svelte';

interface Item {
  name: string;
}

const listItem = createRawSnippet((item: () => Item) => ({ render: () => `<li>${item().name}</li>` }));
const emptyBadge = createRawSnippet(() => ({ render: () => `<p>Nothing here</p>` }));

/** Stands in for the engine's observer: the test says when the marker is in reach. */
class FakeObserver {
  static made: FakeObserver[] = [];
  targets: Element[] = [];
  disconnected = false;
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit
  ) {
    FakeObserver.made.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  disconnect() {
    this.disconnected = true;
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  reach(isIntersecting: boolean) {
    this.callback(this.targets.map((target) => ({ target, isIntersecting }) as IntersectionObserverEntry), this as unknown as IntersectionObserver);
  }
}
const live = () => FakeObserver.made.filter((o) => !o.disconnected);

beforeEach(() => {
  FakeObserver.made = [];
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const names = (count: number, from = 0) => Array.from({ length: count }, (_, i) => ({ name: `Item ${from + i}` }));

describe('ItemSection', () => {
  it('calls onLoadMore each time the marker after the last item comes within 200 px of view', async () => {
    const onLoadMore = vi.fn();
    const { rerender } = render(ItemSection<Item>, { items: names(3), listItem, onLoadMore });
    expect(live()).toHaveLength(1);
    expect(live()[0].options.rootMargin).toBe('200px');
    expect(live()[0].targets[0]).toBe(screen.getByTestId('load-more'));
    expect(screen.getByTestId('load-more').previousElementSibling?.textContent).toBe('Item 0Item 1Item 2');

    live()[0].reach(true);
    live()[0].reach(false);
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    live()[0].reach(true);
    expect(onLoadMore).toHaveBeenCalledTimes(2);

    // A longer list is measured afresh, and a marker still in reach asks again.
    await rerender({ items: names(6) });
    expect(live()).toHaveLength(1);
    live()[0].reach(true);
    expect(onLoadMore).toHaveBeenCalledTimes(3);

    // So is a list as long whose last item grew, as a group of cards does.
    const made = FakeObserver.made.length;
    await rerender({ items: names(6) });
    expect([FakeObserver.made.length, live()]).toEqual([made + 1, [FakeObserver.made.at(-1)]]);
  });

  it('shows a spinner while loading more, and no marker without onLoadMore', async () => {
    const { rerender, container } = render(ItemSection<Item>, { items: names(2), listItem, onLoadMore: () => {}, loading: true });
    expect(container.querySelectorAll('.loading')).toHaveLength(1);
    await rerender({ loading: false });
    expect(container.querySelectorAll('.loading')).toHaveLength(0);
    await rerender({ onLoadMore: undefined, loading: true });
    expect(screen.queryByTestId('load-more')).toBeNull();
    expect(container.querySelectorAll('.loading')).toHaveLength(0);
  });

  it('releases its observer when it goes away', () => {
    const { unmount } = render(ItemSection<Item>, { items: names(2), listItem, onLoadMore: () => {} });
    unmount();
    expect(live()).toHaveLength(0);
  });

  it.each([
    ['with a badge', emptyBadge, 'Nothing here'],
    ['without one', undefined, '']
  ])('draws an empty list as its badge only, %s', (_name, badge, text) => {
    const { container } = render(ItemSection<Item>, { items: [], listItem, emptyBadge: badge, subtitle: 'Albums', links: [{ href: '/app/browse' }] });
    expect(container.textContent?.trim()).toBe(text);
    expect(container.querySelector('section')).toBeNull();
  });

  it('stands a spinner in for a pending list, then draws the badge when it turns out empty', async () => {
    let resolve!: (items: Item[]) => void;
    const { container } = render(ItemSection<Item>, { items: new Promise<Item[]>((r) => (resolve = r)), listItem, emptyBadge, subtitle: 'Albums' });
    expect(container.querySelector('.loading.loading-lg')).not.toBeNull();
    expect(container.textContent).not.toContain('Albums');
    resolve([]);
    await vi.waitFor(() => {
      flushSync();
      expect(container.textContent?.trim()).toBe('Nothing here');
    });
    expect(container.querySelector('.loading')).toBeNull();
  });

  it('heads the list with its title and links, "See All" by default', () => {
    render(ItemSection<Item>, {
      items: names(1),
      listItem,
      subtitle: 'Latest',
      links: [{ href: '/app/browse' }, { label: 'Liked', href: '/app/browse/liked' }]
    });
    expect(screen.getByRole('heading', { name: 'Latest' })).toBeTruthy();
    expect(screen.getAllByRole('link').map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['See All', '/app/browse'],
      ['Liked', '/app/browse/liked']
    ]);
  });

  it('draws no header without a title, sides or links', () => {
    const { container } = render(ItemSection<Item>, { items: names(1), listItem });
    expect(container.querySelector('h2')).toBeNull();
    expect(container.querySelector('ul')?.textContent).toBe('Item 0');
  });

  it.each([
    ['list', 'UL', 'flex flex-col gap-1'],
    ['grid', 'DIV', 'grid grid-cols-2 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5 2xl:grid-cols-6 gap-4'],
    ['row', 'DIV', 'flex flex-row gap-4 overflow-x-auto pb-2'],
    ['custom', 'DIV', '']
  ] as const)('lays out %s items in a %s box', (layout, tag, classes) => {
    const { container } = render(ItemSection<Item>, { items: names(2), listItem, layout });
    const box = container.querySelector('section')!.lastElementChild!;
    expect([box.tagName, box.className]).toEqual([tag, classes]);
  });

  it('takes the list from loadItems for its query when no items are given', async () => {
    const loadItems = vi.fn(async (query: unknown) => names(2, Number(query)));
    const { container } = render(ItemSection<Item>, { loadItems, query: 5, listItem, containerClass: 'my-box' });
    await vi.waitFor(() => {
      flushSync();
      expect(container.querySelector('.my-box')?.textContent).toBe('Item 5Item 6');
    });
    expect(loadItems).toHaveBeenCalledWith(5);
    await tick();
  });
});
