import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../../database/db';
import { album, clearDb } from '../testing/fixtures';
import { albumCategories } from './categories';
import { CategoryPaging } from './categoryPaging.svelte';

beforeEach(async () => {
  await clearDb();
  await db.albums.bulkAdd([
    ...Array.from({ length: 45 }, (_, i) => album(`lp-${String(i).padStart(2, '0')}`)),
    album('ep-1', { mainReleaseType: 'ep' })
  ]);
});

afterEach(() => vi.restoreAllMocks());

describe('category paging', () => {
  it('appends a page at a time up to the end, and then asks no more', async () => {
    const paging = new CategoryPaging();
    await paging.select('lps');
    expect(paging.title).toBe('LPs');
    expect(paging.items).toHaveLength(20);
    await paging.loadMore();
    await paging.loadMore();
    expect(paging.items.map((a) => a.index)).toEqual([...Array(45).keys()]);
    const fetcher = vi.spyOn(albumCategories.lps, 'fetcher');
    await paging.loadMore();
    expect(fetcher).not.toHaveBeenCalled();
  });

  it('a call while a page loads does nothing', async () => {
    const paging = new CategoryPaging();
    await paging.select('lps');
    const fetcher = vi.spyOn(albumCategories.lps, 'fetcher');
    await Promise.all([paging.loadMore(), paging.loadMore(), paging.loadMore()]);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(paging.items).toHaveLength(40);
  });

  it('a new key of the table starts afresh; a key outside it leaves the list', async () => {
    const paging = new CategoryPaging();
    await paging.select('lps');
    await paging.select('eps');
    expect(paging.items.map((a) => a.albumId)).toEqual(['ep-1']);
    await paging.select('nope');
    expect(paging.items.map((a) => a.albumId)).toEqual(['ep-1']);
    expect(paging.title).toBe('EPs/Singles');
  });

  it('a key outside the table from the start shows an empty title and no albums', async () => {
    const paging = new CategoryPaging();
    await paging.select('nope');
    await paging.loadMore();
    expect([paging.title, paging.items]).toEqual(['', []]);
  });

  it('a page of the key shown before is dropped when it arrives late', async () => {
    const paging = new CategoryPaging();
    const slow = paging.select('lps');
    await paging.select('eps');
    await slow;
    expect(paging.items.map((a) => a.albumId)).toEqual(['ep-1']);
  });
});
