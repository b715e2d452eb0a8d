import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { libraryDb as db, type AlbumRecord, type TrackRecord } from '../../database/db';
import { getRecentAlbums, getRecentTracks } from './recent';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

async function played(plays: [trackId: string, albumId: string][]) {
  await db.playbackHistory.bulkAdd(
    plays.map(([trackId, albumId], i) => ({ trackId, albumId, timestamp: 1000 + i, playbackDuration: 30, playbackPercentage: 50 }))
  );
}

describe('recently played', () => {
  beforeEach(async () => {
    await db.albums.bulkAdd(['A', 'B', 'C'].map((albumId) => ({ albumId }) as AlbumRecord));
    await db.tracks.bulkAdd(['a1', 'a2', 'b1', 'c1'].map((trackId) => ({ trackId, albumId: trackId[0].toUpperCase(), artistId: 'x' }) as TrackRecord));
  });

  it('albums: each once, the latest played first, deleted ones left out', async () => {
    await played([['c1', 'C'], ['a1', 'A'], ['x1', 'GONE'], ['b1', 'B'], ['a2', 'A'], ['a1', 'A']]);
    expect((await getRecentAlbums()).map((a) => [a.albumId, a.index])).toEqual([
      ['A', 0],
      ['B', 1],
      ['C', 2]
    ]);
    expect((await getRecentAlbums(2)).map((a) => a.albumId)).toEqual(['A', 'B']);
  });

  it('tracks: the last five plays, repeats included, deleted tracks left out', async () => {
    await played([['c1', 'C'], ['b1', 'B'], ['a1', 'A'], ['gone', 'A'], ['a1', 'A'], ['a2', 'A']]);
    expect((await getRecentTracks()).map((t) => [t.trackId, t.index, t.historyTimestamp])).toEqual([
      ['a2', 0, 1005],
      ['a1', 1, 1004],
      ['a1', 3, 1002],
      ['b1', 4, 1001]
    ]);
  });
});
