import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { libraryDb as db, type AlbumRecord } from '../../database/db';
import { albumCategories, isAlbumCategory } from './categories';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

type Fields = Partial<AlbumRecord> & { status?: 'none' | 'partial' | 'tagged' | 'matched' };

const album = (albumId: string, { status = 'tagged', ...fields }: Fields = {}): AlbumRecord => ({
  albumId,
  tracks: 10,
  mainReleaseType: 'album',
  updateDate: '2026-01-01T00:00:00.000Z',
  musicbrainz: { status, source: null, matchedAt: null },
  ...fields
});

async function ids(key: string, offset = 0): Promise<string[]> {
  return (await albumCategories[key].fetcher({ offset })).items.map((a) => a.albumId);
}

describe('album categories', () => {
  beforeEach(() =>
    db.albums.bulkAdd([
      album('a-lp'),
      album('a-lp-short', { tracks: 5 }),
      album('a-lp-fast', { tracks: 1, status: 'none' }),
      album('a-lp-empty', { tracks: 0 }),
      album('b-ep-old', { mainReleaseType: 'ep', updateDate: '2025-01-01T00:00:00.000Z' }),
      album('c-single-new', { mainReleaseType: 'single', updateDate: '2026-06-01T00:00:00.000Z', status: 'none' }),
      album('d-ep-empty', { mainReleaseType: 'ep', tracks: 0 }),
      album('e-blank', { mainReleaseType: '', status: 'none' }),
      album('f-compilation', { mainReleaseType: 'compilation' }),
      album('g-broadcast-empty', { mainReleaseType: 'broadcast', tracks: 0 })
    ])
  );

  it.each([
    ['eps', ['c-single-new', 'b-ep-old']],
    ['lps', ['a-lp', 'a-lp-fast', 'a-lp-short']],
    ['missing-mbid', ['a-lp-fast', 'c-single-new', 'e-blank']],
    ['incomplete-lps', ['a-lp-empty', 'a-lp-fast', 'a-lp-short']],
    ['missing-release-type', ['e-blank', 'f-compilation']]
  ])('%s lists its albums in its order', async (key, expected) => {
    expect(await ids(key)).toEqual(expected);
  });

  it('offline lists downloaded albums, newest download first, without deleted albums', async () => {
    await db.downloads.bulkAdd([
      { itemId: 'a-lp', type: 'album', offlineAt: '2026-01-01T00:00:00.000Z' },
      { itemId: 'b-ep-old', type: 'album', offlineAt: '2026-03-01T00:00:00.000Z' },
      { itemId: 'gone', type: 'album', offlineAt: '2026-02-01T00:00:00.000Z' },
      { itemId: 'e-blank', type: 'track', offlineAt: '2026-04-01T00:00:00.000Z' }
    ]);
    expect(await ids('offline')).toEqual(['b-ep-old', 'a-lp']);
  });

  it('keys of the table only; the liked, listen-later and recommended pages are routes of their own', () => {
    expect(['eps', 'lps', 'offline', 'missing-mbid', 'incomplete-lps', 'missing-release-type'].every(isAlbumCategory)).toBe(true);
    expect(['liked', 'listen-later', 'recommended', 'toString', 'nope'].some(isAlbumCategory)).toBe(false);
  });
});

describe('category paging', () => {
  const lps = (count: number) => Array.from({ length: count }, (_, i) => album(`lp-${String(i).padStart(2, '0')}`));

  it.each([
    [20, [[20, false]]],
    [21, [[20, true], [1, false]]],
    [45, [[20, true], [20, true], [5, false]]]
  ])('%i matching albums page as %j', async (count, expected) => {
    await db.albums.bulkAdd([...lps(count), album('ep', { mainReleaseType: 'ep' })]);
    const pages: [number, boolean][] = [];
    let offset = 0;
    for (let more = true; more; ) {
      const page = await albumCategories.lps.fetcher({ offset });
      expect(page.items.map((a) => a.index)).toEqual(page.items.map((_, i) => offset + i));
      pages.push([page.items.length, page.hasMore]);
      offset += page.items.length;
      more = page.hasMore;
    }
    expect(pages).toEqual(expected);
  });
});

describe('category pages read one after the other', () => {
  // Ties in updateDate, as albums written in the same millisecond have.
  const rows = Array.from({ length: 140 }, (_, i) =>
    album(`a-${String(i).padStart(3, '0')}`, {
      mainReleaseType: ['album', 'ep', 'single', 'album', ''][i % 5],
      tracks: i % 2 === 0 ? 3 : 10,
      updateDate: `2026-01-01T00:00:${String(Math.floor(i / 7) % 60).padStart(2, '0')}.000Z`,
      status: i % 3 === 0 ? 'none' : 'tagged'
    })
  );

  /** Every page; `fromStart` reads each at its offset from the start of the list. */
  async function walk(key: string, fromStart: boolean): Promise<string[]> {
    const { fetcher } = albumCategories[key];
    const ids: string[] = [];
    for (let offset = 0, more = true; more; ) {
      // A read at another offset: the next one cannot go on from it.
      if (fromStart) await fetcher({ offset: 1 });
      const { items, hasMore } = await fetcher({ offset });
      ids.push(...items.map((a) => a.albumId));
      offset += items.length;
      more = hasMore;
    }
    return ids;
  }

  it.each(['eps', 'lps', 'missing-mbid', 'incomplete-lps', 'missing-release-type'])('%s gives the same list going on from each page', async (key) => {
    await db.albums.bulkAdd(rows);
    const fromStart = await walk(key, true);
    expect(fromStart.length).toBeGreaterThan(20);
    expect(new Set(fromStart).size).toBe(fromStart.length);
    expect(await walk(key, false)).toEqual(fromStart);
  });
});

describe('offline albums read one page after the other', () => {
  // Newest download first: 60 rows, of which the deleted albums lie inside the first page and
  // fill a whole page further on.
  const deleted = (i: number) => i === 3 || i === 17 || (i >= 30 && i < 52);
  const rows = Array.from({ length: 60 }, (_, i) => ({
    itemId: `a-${String(i).padStart(2, '0')}`,
    type: 'album' as const,
    offlineAt: new Date(Date.parse('2026-06-01T00:00:00Z') - i * 1000).toISOString()
  }));

  it('lists every present album once, in download order, without gaps', async () => {
    await db.downloads.bulkAdd(rows);
    await db.albums.bulkAdd(rows.filter((_, i) => !deleted(i)).map((row) => album(row.itemId)));
    const { fetcher } = albumCategories.offline;
    const seen: string[] = [];
    // Bounded: a page of no items that promises more would page forever.
    for (let offset = 0, more = true, pages = 0; more && pages < 10; pages++) {
      const { items, hasMore } = await fetcher({ offset });
      expect(items.map((a) => a.index)).toEqual(items.map((_, i) => offset + i));
      seen.push(...items.map((a) => a.albumId));
      offset += items.length;
      more = hasMore;
    }
    expect(seen).toEqual(rows.filter((_, i) => !deleted(i)).map((row) => row.itemId));
  });
});
