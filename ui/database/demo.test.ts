import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, hasLibrary, listLibraries, reloadLibraries } from '../sources/libraries';
import { libraryDb as db } from './db';
import { generateDemoLibrary, seedDemoData } from './demo';
import { migrateLegacyDlna } from './migrate';
import { MemoryStorage } from './testSupport';

vi.stubGlobal('localStorage', new MemoryStorage());

beforeEach(async () => {
  vi.restoreAllMocks();
  localStorage.clear();
  reloadLibraries();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('seedDemoData', () => {
  it('fills an empty database in the current form and adds the demonstration server', async () => {
    await seedDemoData();
    const [artists, albums, tracks] = await Promise.all([db.artists.toArray(), db.albums.toArray(), db.tracks.toArray()]);
    expect(artists).toHaveLength(20);
    expect(albums.length).toBeGreaterThanOrEqual(20);
    expect(albums.length).toBeLessThanOrEqual(100);
    expect(tracks.length).toBeGreaterThanOrEqual(80);
    expect(tracks.length).toBeLessThanOrEqual(1200);
    for (const album of albums) {
      expect(album.musicbrainz).toEqual({ status: 'none', source: null, matchedAt: null });
      expect(album.offline).toBe('no');
      expect(tracks.filter((t) => t.albumId === album.albumId)).toHaveLength(album.tracks!);
    }
    for (const track of tracks) {
      expect(track).toMatchObject({ offline: 'no', sourceType: 'dlna', track: { of: 10 } });
      expect(track).not.toHaveProperty('libraryId');
      expect(track.title).toMatch(/ \(Part \d+\)$/);
    }
    expect(await db.downloads.count()).toBe(0);
    expect(listLibraries()).toEqual([
      expect.objectContaining({ libraryId: 'uuid:demo-media-server', type: 'dlna', enabled: true, location: 'http://192.168.1.50:8200/rootDesc.xml' })
    ]);
    const summary = vi.mocked(console.info).mock.calls.map((c) => c[0]).find((l) => String(l).startsWith('DEMO |\n'));
    expect(summary).toBe(`DEMO |\n    Generated 20 artists,\n    ${albums.length} albums,\n    ${tracks.length} tracks.\n  `);
  });

  it('skips a database that holds an artist, even without the demonstration server', async () => {
    await db.artists.add({ artistId: 'mine', name: 'Mine' });
    await seedDemoData();
    expect(console.info).toHaveBeenCalledWith('DEMO | Database already populated. Skipping generation.');
    expect(await db.artists.count()).toBe(1);
    expect(hasLibrary('uuid:demo-media-server')).toBe(false);
  });

  it('skips a second run and keeps a known demonstration server as it is', async () => {
    addLibrary({ libraryId: 'uuid:demo-media-server', type: 'dlna', friendlyName: 'Renamed' });
    await seedDemoData();
    const count = await db.tracks.count();
    await seedDemoData();
    expect(await db.tracks.count()).toBe(count);
    expect(listLibraries()[0].friendlyName).toBe('Renamed');
  });

  it('names an artist with the empty prefix by two words and numbers tracks out of ten', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.9);
    const { artists, albums, tracks } = generateDemoLibrary(new Date('2024-06-10T12:00:00.000Z'));
    expect(artists[0].name).toBe('Lunar Motion');
    expect(albums[0]).toMatchObject({ tracks: 12, year: 2020, updateDate: '2024-06-10T12:00:00.000Z' });
    expect(albums[1].updateDate).toBe('2024-06-09T12:00:00.000Z');
    expect(tracks.slice(0, 12).map((t) => t.track)).toEqual(Array.from({ length: 12 }, (_, i) => ({ no: i + 1, of: 10 })));
  });
});

describe('migrateLegacyDlna', () => {
  const legacy = { dlnaIp: '10.0.0.5', libraryHref: 'http://10.0.0.5:8200', href: 'http://10.0.0.5:8200/x.flac' };

  it('moves rows of the given address to the library and leaves all others', async () => {
    await db.tracks.bulkAdd([
      { trackId: 't1', albumId: 'a', artistId: 'r', sourceRef: 'x.flac', ...legacy },
      { trackId: 't2', albumId: 'a', artistId: 'r', ...legacy, dlnaIp: '10.0.0.6' },
      { trackId: 't3', albumId: 'a', artistId: 'r', libraryId: 'other' }
    ]);
    await db.albums.add({ albumId: 'a', ...legacy });
    await db.folders.add({ sourceId: 'f', dlnaIp: '' } as never);
    await migrateLegacyDlna({ targetIp: '10.0.0.5', targetLibraryId: 'uuid:lib' });

    expect(await db.tracks.get('t1')).toEqual({ trackId: 't1', albumId: 'a', artistId: 'r', sourceRef: 'x.flac', libraryId: 'uuid:lib' });
    expect(await db.tracks.get('t2')).toMatchObject({ dlnaIp: '10.0.0.6', href: legacy.href });
    expect(await db.tracks.get('t3')).toEqual({ trackId: 't3', albumId: 'a', artistId: 'r', libraryId: 'other' });
    expect(await db.albums.get('a')).toEqual({ albumId: 'a', libraryId: 'uuid:lib' });
    expect(await db.folders.get('f')).toEqual({ sourceId: 'f', dlnaIp: '' });
    expect(vi.mocked(console.info).mock.calls.map((c) => c[0])).toEqual([
      'MIGRATE LEGACY DLNA | Starting migration for IP: 10.0.0.5 to LibraryID: uuid:lib',
      'MIGRATE LEGACY DLNA | tracks | Modified 3 entries',
      'MIGRATE LEGACY DLNA | albums | Modified 1 entries',
      'MIGRATE LEGACY DLNA | artists | Modified 0 entries',
      'MIGRATE LEGACY DLNA | folders | Modified 1 entries',
      'MIGRATE LEGACY DLNA | Migration completed'
    ]);
  });

  it('prints a failing table and goes on with the next', async () => {
    await db.albums.add({ albumId: 'a', ...legacy });
    const table = db.table.bind(db);
    vi.spyOn(db, 'table').mockImplementation(((name: string) => {
      if (name === 'tracks') throw new Error('tracks unreadable');
      return table(name);
    }) as typeof db.table);
    await expect(migrateLegacyDlna({ targetIp: '10.0.0.5', targetLibraryId: 'uuid:lib' })).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('MIGRATE LEGACY DLNA | tracks | Error:', new Error('tracks unreadable'));
    expect((await db.albums.get('a'))!.libraryId).toBe('uuid:lib');
  });
});
