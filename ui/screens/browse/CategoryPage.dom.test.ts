import 'fake-indexeddb/auto';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../../database/db';
import { album, clearDb } from '../testing/fixtures';
import CategoryPage from './CategoryPage.svelte';

beforeEach(async () => {
  await clearDb();
  await db.albums.bulkAdd([...Array.from({ length: 25 }, (_, i) => album(`lp-${String(i).padStart(2, '0')}`)), album('ep', { mainReleaseType: 'ep' })]);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const cards = (container: HTMLElement) => container.querySelectorAll('[data-album-card]').length;
const cardIds = (element: Element) => [...element.querySelectorAll('[data-album-card]')].map((card) => card.getAttribute('data-album-card'));

/** Stands in for the engine's observer: whatever it watches is in reach until the test moves it. */
class NearObserver {
  static all: NearObserver[] = [];
  readonly targets = new Set<Element>();
  constructor(readonly callback: IntersectionObserverCallback) {
    NearObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
    queueMicrotask(() => this.report(target, true, 0));
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  report(target: Element, isIntersecting: boolean, height: number) {
    if (!this.targets.has(target)) return;
    const entry = { target, isIntersecting, boundingClientRect: { height } as DOMRectReadOnly } as IntersectionObserverEntry;
    this.callback([entry], this as unknown as IntersectionObserver);
  }
  /** Moves a watched element into reach or out of it, wherever its observer is. */
  static move(target: Element, isIntersecting: boolean, height = 0) {
    for (const observer of NearObserver.all) observer.report(target, isIntersecting, height);
  }
}
beforeEach(() => {
  NearObserver.all = [];
});

describe('category page', () => {
  it('draws the first page and keeps it while it loads no more', async () => {
    const { container } = render(CategoryPage, { category: 'lps' });
    screen.getByRole('heading', { name: 'LPs' });
    await expect.poll(() => cards(container)).toBe(20);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(cards(container)).toBe(20);
  });

  it('a new key starts the list afresh; a key outside the table leaves it', async () => {
    const { container, rerender } = render(CategoryPage, { category: 'lps' });
    await expect.poll(() => cards(container)).toBe(20);
    await rerender({ category: 'eps' });
    await expect.poll(() => cards(container)).toBe(1);
    await rerender({ category: 'nope' });
    await expect.poll(() => screen.getByRole('heading').textContent).toBe('EPs/Singles');
    expect(cards(container)).toBe(1);
  });

  it('pages to the end in grids of 60 cards, in the list\'s order, each page put in at once', async () => {
    await db.albums.bulkAdd(Array.from({ length: 105 }, (_, i) => album(`lp-${String(i + 25).padStart(3, '0')}`)));
    // The end of the list always in reach: every page asks for the next one.
    vi.stubGlobal('IntersectionObserver', NearObserver);
    // Cards put into a shown grid one at a time cost the engine per card.
    const insertedAlone: string[] = [];
    const watcher = new MutationObserver((records) => {
      const added = records.flatMap((record) => [...record.addedNodes]);
      for (const node of added) if (node instanceof Element && node.matches('[data-album-card]')) insertedAlone.push(node.getAttribute('data-album-card')!);
    });
    const { container } = render(CategoryPage, { category: 'lps' });
    watcher.observe(container, { childList: true, subtree: true });
    await expect.poll(() => cards(container), { timeout: 15000 }).toBe(130);
    watcher.disconnect();
    expect(insertedAlone).toEqual([]);
    const grids = [...container.querySelectorAll('.grid')];
    expect(grids.map((grid) => grid.querySelectorAll('[data-album-card]').length)).toEqual([60, 60, 10]);
    const ids = [...container.querySelectorAll('[data-album-card]')].map((card) => card.getAttribute('data-album-card'));
    expect(ids).toEqual([...ids].sort());
    expect(new Set(ids).size).toBe(130);
  });

  it('draws only the groups near the view, keeps a group holding the focus, and draws the same cards again', async () => {
    await db.albums.bulkAdd(Array.from({ length: 105 }, (_, i) => album(`lp-${String(i + 25).padStart(3, '0')}`)));
    vi.stubGlobal('IntersectionObserver', NearObserver);
    const { container } = render(CategoryPage, { category: 'lps' });
    await expect.poll(() => cards(container), { timeout: 15000 }).toBe(130);
    const groups = [...container.querySelectorAll<HTMLElement>('[data-card-group]')];
    expect(groups.map(cardIds).map((ids) => ids.length)).toEqual([60, 60, 10]);
    const first = cardIds(groups[0]);

    // Far from view: an empty box of the height the group had, so the list keeps its length.
    NearObserver.move(groups[0], false, 3300);
    await expect.poll(() => cards(groups[0])).toBe(0);
    expect(groups[0].style.getPropertyValue('--group-height')).toBe('3300px');
    expect(groups[0].className).toBe('h-(--group-height)');
    expect(cards(container)).toBe(70);

    NearObserver.move(groups[0], true);
    await expect.poll(() => cardIds(groups[0])).toEqual(first);
    expect(groups[0].style.getPropertyValue('--group-height')).toBe('');

    // A card holding the focus keeps its group drawn until the focus goes elsewhere.
    container.querySelector<HTMLElement>(`[data-album-card="${first[5]}"] a`)!.focus();
    NearObserver.move(groups[0], false, 3300);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(cards(groups[0])).toBe(60);
    expect(document.activeElement?.closest('[data-album-card]')?.getAttribute('data-album-card')).toBe(first[5]);
    container.querySelector<HTMLElement>(`[data-album-card="${cardIds(groups[2])[0]}"] a`)!.focus();
    await expect.poll(() => cards(groups[0])).toBe(0);
    expect(groups[1].getAttribute('data-card-group')).toBe('shown');
  });
});
