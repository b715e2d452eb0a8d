import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLibraryDb, type LibraryDb } from '../database/db';
import { uniqueDbName } from '../database/testSupport';
import { createPlaybackHistory } from './history';

let db: LibraryDb;
let clock = 1000;
let history: ReturnType<typeof createPlaybackHistory>;

beforeEach(async () => {
  db = createLibraryDb(uniqueDbName('history'));
  await db.open();
  clock = 1000;
  history = createPlaybackHistory(db, () => clock++);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  db.close();
  vi.restoreAllMocks();
});

const rows = async () => (await db.playbackHistory.toArray()).map((r) => r.trackId);

async function play(trackId: string, percentage: number, options = {}) {
  await history.recordTrackChange({ trackId, albumId: `album-${trackId}`, ...options });
  await history.updateHistoryProgress({ playbackDuration: percentage, playbackPercentage: percentage });
}

describe('recordTrackChange', () => {
  it.each([
    ['a track skipped at 30 % leaves no row', 30, ['B']],
    ['a track played to exactly the threshold stays', 40, ['A', 'B']],
    ['a track never reported (no duration) is pruned', 0, ['B']]
  ])('%s', async (_, percentage, expected) => {
    await play('A', percentage);
    await play('B', 0);
    expect(await rows()).toEqual(expected);
  });

  it('the same track reported again (pause and play) adds no row', async () => {
    await play('A', 10);
    await history.recordTrackChange({ trackId: 'A', albumId: 'album-A' });
    expect(await rows()).toEqual(['A']);
  });

  it('quick changes that overlap are recorded one after the other, without duplicates', async () => {
    await Promise.all([
      history.recordTrackChange({ trackId: 'A', albumId: 'x' }),
      history.recordTrackChange({ trackId: 'A', albumId: 'x' }),
      history.recordTrackChange({ trackId: 'B', albumId: 'x', threshold: 1 })
    ]);
    expect(await rows()).toEqual(['B']);
  });

  it('the track current before a reload is not recorded again', async () => {
    history.setLastTrackId('A');
    await history.recordTrackChange({ trackId: 'A', albumId: 'x' });
    expect(await rows()).toEqual([]);
  });

  it('progress without a row being played writes nothing', async () => {
    await db.playbackHistory.add({ trackId: 'old', albumId: 'x', timestamp: 1, playbackDuration: 5, playbackPercentage: 5 });
    await history.updateHistoryProgress({ playbackDuration: 99, playbackPercentage: 99 });
    expect((await db.playbackHistory.toArray())[0].playbackPercentage).toBe(5);
  });

  it('keeps at most maxEntries rows, dropping the oldest', async () => {
    await db.playbackHistory.bulkAdd(Array.from({ length: 100 }, (_, i) => ({ trackId: `old-${i}`, albumId: 'x', timestamp: i, playbackDuration: 0, playbackPercentage: 100 })));
    await history.recordTrackChange({ trackId: 'new', albumId: 'x', maxEntries: 100 });
    const left = await rows();
    expect(left).toHaveLength(100);
    expect(left[0]).toBe('old-1');
    expect(left.at(-1)).toBe('new');
  });
});

describe('reading the history', () => {
  it('pages count from the newest row', async () => {
    await db.playbackHistory.bulkAdd(Array.from({ length: 120 }, (_, i) => ({ trackId: `t${i + 1}`, albumId: 'x', timestamp: i, playbackDuration: 0, playbackPercentage: 0 })));
    const page = await history.listHistory({ page: 2, limit: 50 });
    expect([page.length, page[0].trackId, page.at(-1)!.trackId]).toEqual([50, 't70', 't21']);
  });

  it('album stats put the most recently played album first', async () => {
    await db.playbackHistory.bulkAdd([
      { trackId: 'a1', albumId: 'A', timestamp: 10, playbackDuration: 100, playbackPercentage: 50 },
      { trackId: 'a2', albumId: 'A', timestamp: 20, playbackDuration: 30, playbackPercentage: 50 },
      { trackId: 'b1', albumId: 'B', timestamp: 30, playbackDuration: 7, playbackPercentage: 50 },
      { trackId: 'n', albumId: '', timestamp: 40, playbackDuration: 7, playbackPercentage: 50 }
    ]);
    expect(await history.getAlbumPlayStats()).toEqual([
      { albumId: 'B', playCount: 1, lastPlayedAt: 30, totalDuration: 7 },
      { albumId: 'A', playCount: 2, lastPlayedAt: 20, totalDuration: 130 }
    ]);
    expect(await history.getAlbumPlayStats({ limit: 2 })).toEqual([{ albumId: 'B', playCount: 1, lastPlayedAt: 30, totalDuration: 7 }]);
  });
});
