import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';
import { libraryDb } from '../database/db';
import { resolveDownloadRows } from './downloadRows';

beforeEach(async () => {
  await libraryDb.open();
  await Promise.all([libraryDb.albums.clear(), libraryDb.tracks.clear()]);
  await libraryDb.albums.bulkPut([
    { albumId: 'full', title: 'Record', albumartist: 'Band' },
    { albumId: 'bare', title: 'Untitled artist' },
    { albumId: 'shared', title: 'Album of that id' }
  ]);
  await libraryDb.tracks.bulkPut([
    { trackId: 'single', albumId: 'x', artistId: 'y', title: 'Single', artist: 'Singer' },
    { trackId: 'shared', albumId: 'x', artistId: 'y', title: 'Track of that id', artist: 'Other' },
    { trackId: 'blank', albumId: 'x', artistId: 'y' }
  ]);
});

describe('resolveDownloadRows', () => {
  it('names each entry by its album, else by a track of that id, else as unknown, in queue order', async () => {
    expect(await resolveDownloadRows(['full', 'bare', 'single', 'shared', 'blank', 'gone'])).toEqual([
      { albumId: 'full', title: 'Record', artist: 'Band' },
      { albumId: 'bare', title: 'Untitled artist', artist: 'Unknown Artist' },
      { albumId: 'single', title: 'Single', artist: 'Singer' },
      { albumId: 'shared', title: 'Album of that id', artist: 'Unknown Artist' },
      { albumId: 'blank', title: 'Unknown Title', artist: 'Unknown Artist' },
      { albumId: 'gone', title: 'Unknown Title', artist: 'Unknown Artist' }
    ]);
  });
});
