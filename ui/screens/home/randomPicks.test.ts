import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type AlbumRecord } from '../../database/db';
import { drawablePool, fetchRandomPool, getRandomSelection, isStale, loadRandomPicks, pickRandom } from './randomPicks';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

afterEach(() => {
  vi.restoreAllMocks();
});

const album = (albumId: string, fields: Partial<AlbumRecord> = {}): AlbumRecord => ({ albumId, tracks: 10, libraryId: 'lib', ...fields });
const NOW = Date.parse('2026-05-01T12:00:00.000Z');
const ago = (minutes: number) => new Date(NOW - minutes * 60000).toISOString();

describe('isStale', () => {
  it.each([
    [undefined, 5, true],
    ['', 5, true],
    [ago(4.99), 5, false],
    [ago(5), 5, true],
    [ago(59.5), 60, false],
    [ago(60), 60, true],
    [ago(-30), 5, false]
  ])('%s with %i minutes: %s', (time, minutes, expected) => {
    expect(isStale(time, minutes, NOW)).toBe(expected);
  });
});

describe('pickRandom', () => {
  it.each([
    [null, 6, []],
    ['abc', 6, []],
    [[], 6, []],
    [[1, 2, 3, 4], 6, [1, 2, 3, 4]],
    [[1, 2, 3], 3, [1, 2, 3]]
  ])('%j picking %i gives %j', (list, count, expected) => {
    expect(pickRandom(list, count)).toEqual(expected);
  });

  it('draws distinct items in the order first drawn, skipping repeated positions', () => {
    const draws = [0.5, 0.5, 0.1, 0.9, 0.1, 0.3];
    vi.spyOn(Math, 'random').mockImplementation(() => draws.shift() ?? 0);
    expect(pickRandom(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'], 4)).toEqual(['f', 'b', 'j', 'd']);
  });
});

describe('getRandomSelection', () => {
  const key = 'random-album-selection';
  const pool = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8'].map((id) => album(id));

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    await db.albums.bulkAdd(pool);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  async function selectAt(minutesAgo: number, ids: string[]) {
    await db.selections.add({ key, lastUpdate: ago(minutesAgo), selectedIds: ids });
  }

  it('a draw of 59 minutes ago stays; one of 60 minutes ago is replaced', async () => {
    await selectAt(59, ['p2', 'p1']);
    expect((await getRandomSelection({ pool, key })).albums.map((a) => a.albumId)).toEqual(['p1', 'p2']);
    expect(await db.selections.count()).toBe(1);
    await selectAt(60, ['p3']);
    const drawn = await getRandomSelection({ pool, key });
    expect(await db.selections.count()).toBe(3);
    expect(drawn.lastUpdate).toBe(new Date(NOW).toISOString());
    expect(new Set(drawn.albums.map((a) => a.albumId)).size).toBe(6);
  });

  it('shows the drawn albums in albumId order, numbered, dropping deleted ones', async () => {
    await selectAt(1, ['p5', 'gone', 'p2']);
    const { albums } = await getRandomSelection({ pool, key });
    expect(albums.map((a) => [a.albumId, a.index])).toEqual([
      ['p2', 0],
      ['p5', 1]
    ]);
  });

  it('force draws again whatever the age; a pool of 4 yields all 4', async () => {
    await selectAt(1, ['p1']);
    const { albums } = await getRandomSelection({ pool: pool.slice(4), key, force: true });
    expect(albums.map((a) => a.albumId)).toEqual(['p5', 'p6', 'p7', 'p8']);
  });

  it('an empty pool adds no row and keeps the previous selection, possibly empty', async () => {
    expect((await getRandomSelection({ pool: [], key, force: true })).albums).toEqual([]);
    expect(await db.selections.count()).toBe(0);
    await selectAt(600, ['p7']);
    expect((await getRandomSelection({ pool: [], key })).albums.map((a) => a.albumId)).toEqual(['p7']);
    expect(await db.selections.count()).toBe(1);
  });
});

describe('the pool', () => {
  it('holds albums with 6 up to 999 tracks read', async () => {
    await db.albums.bulkAdd([
      album('fast', { tracks: 1 }),
      album('five', { tracks: 5 }),
      album('six', { tracks: 6 }),
      album('big', { tracks: 999 }),
      album('huge', { tracks: 1000 }),
      album('none', { tracks: undefined })
    ]);
    expect((await fetchRandomPool()).map((a) => a.albumId).sort()).toEqual(['big', 'six']);
  });

  it.each([
    ['online: albums of enabled libraries', false, ['on-1', 'on-2']],
    ['offline: only downloaded ones', true, ['on-2']]
  ])('%s', (_label, offline, expected) => {
    const pool = [album('on-1', { libraryId: 'a' }), album('on-2', { libraryId: 'a' }), album('off', { libraryId: 'b' }), album('loose', { libraryId: undefined })];
    const filtered = drawablePool(pool, { enabledLibraryIds: ['a'], offline, downloadedAlbumIds: new Set(['on-2', 'off', 'loose']) });
    expect(filtered.map((a) => a.albumId)).toEqual(expected);
  });
});

describe('loadRandomPicks', () => {
  const key = 'random-album-selection';
  const sources = { enabledLibraryIds: () => ['lib'], offline: () => false, downloadedAlbumIds: async () => new Set<string>() };

  it('reads the pool only when it draws', async () => {
    await db.albums.bulkAdd(['a', 'b'].map((id) => album(id)));
    const fetchPool = vi.fn(() => fetchRandomPool());
    await db.selections.add({ key, lastUpdate: new Date().toISOString(), selectedIds: ['b'] });
    expect((await loadRandomPicks({ key, fetchPool }, sources)).albums.map((a) => a.albumId)).toEqual(['b']);
    expect(fetchPool).not.toHaveBeenCalled();
    expect((await loadRandomPicks({ key, fetchPool, force: true }, sources)).albums.map((a) => a.albumId)).toEqual(['a', 'b']);
    expect(fetchPool).toHaveBeenCalledTimes(1);
  });
});
