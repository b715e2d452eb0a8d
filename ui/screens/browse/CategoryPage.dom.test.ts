import 'fake-indexeddb/auto';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryDb as db } from '../../database/db';
import { album, clearDb } from '../testing/fixtures';
import CategoryPage from './CategoryPage.svelte';

beforeEach(async () => {
  await clearDb();
  await db.albums.bulkAdd([...Array.from({ length: 25 }, (_, i) => album(`lp-${String(i).padStart(2, '0')}`)), album('ep', { mainReleaseType: 'ep' })]);
});

afterEach(cleanup);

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
});
