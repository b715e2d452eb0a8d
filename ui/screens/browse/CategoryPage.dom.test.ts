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
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(readonly callback: IntersectionObserverCallback) {}
        observe(target: Element) {
          queueMicrotask(() => this.callback([{ target, isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver));
        }
        disconnect() {}
      }
    );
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
});
