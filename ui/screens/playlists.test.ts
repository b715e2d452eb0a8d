import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type TrackRecord } from '../database/db';
import {
  LISTEN_LATER_ID,
  addToListenLater,
  getPlaylistTracks,
  isInListenLater,
  listListenLaterTracks,
  removeFromListenLater
} from './playlists';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(Date.parse('2026-01-01T00:00:00Z'));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const later = (minutes: number) => vi.setSystemTime(Date.parse('2026-01-01T00:00:00Z') + minutes * 60000);
const entries = async () => (await getPlaylistTracks(LISTEN_LATER_ID)).map((e) => [e.trackId, e.position]);
const playlist = () => db.playlists.get(LISTEN_LATER_ID);

describe('listen later', () => {
  it('the first addition creates the playlist; later ones move updatedAt only', async () => {
    await addToListenLater('A');
    const created = await playlist();
    expect(created).toMatchObject({ name: 'Listen Later', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' });
    later(1);
    await addToListenLater('B');
    expect(await playlist()).toMatchObject({ createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:01:00.000Z' });
    expect(await isInListenLater('B')).toBe(true);
    expect(await isInListenLater('C')).toBe(false);
  });

  it('adding a track that is in the playlist changes nothing, updatedAt included', async () => {
    await addToListenLater('A');
    later(5);
    await addToListenLater('A');
    expect(await entries()).toEqual([['A', 0]]);
    expect((await playlist())?.updatedAt).toBe('2026-01-01T00:00:00.000Z');
  });

  it.each([
    ['a middle entry', 'B', [['A', 0], ['C', 1], ['D', 2]]],
    ['the first entry', 'A', [['B', 0], ['C', 1], ['D', 2]]],
    ['the last entry', 'C', [['A', 0], ['B', 1], ['D', 2]]]
  ])('removing %s closes the gap, and a new entry goes to the end', async (_label, removed, expected) => {
    for (const id of ['A', 'B', 'C']) await addToListenLater(id);
    later(1);
    await removeFromListenLater(removed);
    expect((await playlist())?.updatedAt).toBe('2026-01-01T00:01:00.000Z');
    await addToListenLater('D');
    expect(await entries()).toEqual(expected);
  });

  it('removing the last entry touches updatedAt and rewrites nothing', async () => {
    for (const id of ['A', 'B']) await addToListenLater(id);
    const bulkPut = vi.spyOn(db.playlistTracks, 'bulkPut');
    later(2);
    await removeFromListenLater('B');
    expect(bulkPut).not.toHaveBeenCalled();
    expect((await playlist())?.updatedAt).toBe('2026-01-01T00:02:00.000Z');
  });

  it('removing a track that is not in the playlist touches nothing', async () => {
    await addToListenLater('A');
    later(3);
    await removeFromListenLater('Z');
    expect(await entries()).toEqual([['A', 0]]);
    expect((await playlist())?.updatedAt).toBe('2026-01-01T00:00:00.000Z');
  });

  it('a failed renumbering undoes the whole removal', async () => {
    for (const id of ['A', 'B', 'C']) await addToListenLater(id);
    vi.spyOn(db.playlistTracks, 'bulkPut').mockRejectedValueOnce(new Error('disk full'));
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    later(4);
    await expect(removeFromListenLater('A')).rejects.toThrow('disk full');
    expect(info).toHaveBeenCalledWith('REMOVE TRACK FROM PLAYLIST FAILED |', expect.any(Array));
    expect(await entries()).toEqual([['A', 0], ['B', 1], ['C', 2]]);
    expect((await playlist())?.updatedAt).toBe('2026-01-01T00:00:00.000Z');
  });

  it('the page lists the saved tracks in order, without deleted ones', async () => {
    await db.tracks.bulkAdd(['A', 'C'].map((trackId) => ({ trackId, albumId: 'al', artistId: 'ar', title: trackId }) as TrackRecord));
    for (const id of ['C', 'B', 'A']) await addToListenLater(id);
    expect((await listListenLaterTracks()).map((t) => t.trackId)).toEqual(['C', 'A']);
  });
});
