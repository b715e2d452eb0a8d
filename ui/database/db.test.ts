import 'fake-indexeddb/auto';
import { Dexie } from 'dexie';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOG_ROWS_KEPT, SCHEMA_LAYOUTS, TABLE_NAMES, createLibraryDb, libraryDb, openLibraryDb, pruneLogs, type LibraryDb } from './db';
import { createDbAtVersion, nativeVersion, openCurrent, uniqueDbName } from './testSupport';

const open: LibraryDb[] = [];
async function upgraded(name: string): Promise<LibraryDb> {
  const db = await openCurrent(name);
  open.push(db);
  return db;
}
afterEach(() => {
  for (const db of open.splice(0)) db.close();
});

describe('a new database', () => {
  it('is created at schema 53 (native 530) with all thirteen tables empty', async () => {
    const name = uniqueDbName('fresh');
    const db = await upgraded(name);
    expect(db.verno).toBe(53);
    expect(await nativeVersion(name)).toBe(530);
    expect(db.tables.map((t) => t.name).sort()).toEqual([...TABLE_NAMES].sort());
    for (const table of db.tables) expect(await table.count()).toBe(0);
    expect(db.folders.schema.indexes.map((i) => i.name)).toEqual(['synced', 'libraryId']);
    expect(db.playlistTracks.schema.indexes.map((i) => i.name)).toContain('[playlistId+position]');
    expect(db.likes.schema.primKey.auto).toBe(true);
  });
});

describe('upgrades from older layouts', () => {
  it('turns the version-44 offline flags into download rows', async () => {
    const name = uniqueDbName('v44');
    await createDbAtVersion(name, 44, {
      albums: [
        { albumId: 'a-two', offline: 2 },
        { albumId: 'a-one-text', offline: '1', updateDate: '2020-01-01T00:00:00.000Z' },
        { albumId: 'a-two-text', offline: '2', updateDate: '2020-01-01T00:00:00.000Z' },
        { albumId: 'a-other', offline: 'weird', updateDate: '2020-01-01T00:00:00.000Z' },
        { albumId: 'a-none' }
      ],
      tracks: [
        { trackId: 't-one', albumId: 'a', artistId: 'r', offline: 1 },
        { trackId: 't-zero', albumId: 'a', artistId: 'r', offline: 0 },
        { trackId: 't-empty', albumId: 'a', artistId: 'r', offline: '' },
        { trackId: 't-false', albumId: 'a', artistId: 'r', offline: false },
        { trackId: 't-missing', albumId: 'a', artistId: 'r' },
        { trackId: 't-two', albumId: 'a', artistId: 'r', offline: 2 }
      ]
    });
    expect(await nativeVersion(name)).toBe(440);
    const before = new Date().toISOString();
    const db = await upgraded(name);
    expect(await nativeVersion(name)).toBe(530);

    const downloads = await db.downloads.toArray();
    expect(downloads.map((d) => [d.itemId, d.type]).sort()).toEqual([
      ['a-two', 'album'],
      ['a-two-text', 'album'],
      ['t-one', 'track']
    ]);
    const albums = await db.albums.toArray();
    for (const album of albums) {
      expect(album).not.toHaveProperty('offline');
      expect(album).not.toHaveProperty('offlineAt');
      expect(album.musicbrainz).toEqual({ status: 'none', source: null, matchedAt: null });
    }
    // Step 47 stamped the album's update time and took it as its offline time.
    const stamped = albums.find((a) => a.albumId === 'a-two')!;
    expect(stamped.updateDate! >= before).toBe(true);
    expect(downloads.find((d) => d.itemId === 'a-two')!.offlineAt).toBe(stamped.updateDate);
    expect(downloads.find((d) => d.itemId === 'a-two-text')!.offlineAt).toBe('2020-01-01T00:00:00.000Z');
    expect(downloads.find((d) => d.itemId === 't-one')!.offlineAt >= before).toBe(true);

    for (const track of await db.tracks.toArray()) {
      expect(track).not.toHaveProperty('offline');
      expect(track.sourceType).toBe('dlna');
    }
  });

  it.each([
    // [from version, album offline, track offline, album download?, track download?]
    [45, 'offline', 'yes', true, true],
    [45, 'queued', 2, false, false],
    [45, 'no', 'no', false, false],
    [46, 'queue', 1, false, false],
    [46, 'yes', 'yes', true, true],
    [50, 'queue', 'no', false, false]
  ])('from %i: album "%s", track "%s"', async (version, albumOffline, trackOffline, albumRow, trackRow) => {
    const name = uniqueDbName(`v${version}`);
    await createDbAtVersion(name, version, {
      albums: [{ albumId: 'a1', offline: albumOffline, updateDate: '2021-05-05T10:00:00.000Z' }],
      tracks: [{ trackId: 't1', albumId: 'a1', artistId: 'r1', offline: trackOffline }]
    });
    const db = await upgraded(name);
    expect(Boolean(await db.downloads.get('a1'))).toBe(albumRow);
    expect(Boolean(await db.downloads.get('t1'))).toBe(trackRow);
    expect(await db.albums.get('a1')).not.toHaveProperty('offline');
    expect(await db.tracks.get('t1')).not.toHaveProperty('offline');
  });

  it('moves the media-server fields of version 47 into the source fields', async () => {
    const name = uniqueDbName('v47');
    await createDbAtVersion(name, 47, {
      tracks: [
        { trackId: 't1', albumId: 'a', artistId: 'r', dlnaRef: 'ref-1', sourceTrackId: 'keep', sourceType: 'filesystem' },
        { trackId: 't2', albumId: 'a', artistId: 'r', dlnaRef: '', dlnaTrackId: 'id-2' }
      ]
    });
    const db = await upgraded(name);
    const t1 = await db.tracks.get('t1');
    expect(t1).toMatchObject({ sourceRef: 'ref-1', sourceTrackId: 'keep', sourceType: 'dlna' });
    expect(t1).not.toHaveProperty('dlnaRef');
    const t2 = await db.tracks.get('t2');
    expect(t2).toMatchObject({ sourceTrackId: 'id-2', sourceType: 'dlna', dlnaRef: '' });
    expect(t2).not.toHaveProperty('dlnaTrackId');
    expect(t2).not.toHaveProperty('sourceRef');
  });

  it('keeps an album’s MusicBrainz state through step 50 and fills a missing one', async () => {
    const name = uniqueDbName('v49');
    const matched = { status: 'matched', source: 'api', matchedAt: '2022-01-01T00:00:00.000Z' };
    await createDbAtVersion(name, 49, {
      albums: [{ albumId: 'kept', musicbrainz: matched }, { albumId: 'filled' }]
    });
    const db = await upgraded(name);
    expect((await db.albums.get('kept'))!.musicbrainz).toEqual(matched);
    expect((await db.albums.get('filled'))!.musicbrainz).toEqual({ status: 'none', source: null, matchedAt: null });
  });

  it('takes the step time for a version-50 album kept offline without a time', async () => {
    const name = uniqueDbName('v50');
    await createDbAtVersion(name, 50, {
      albums: [
        { albumId: 'no-time', offline: 'yes', offlineAt: '' },
        { albumId: 'timed', offline: 'yes', offlineAt: '2019-09-09T09:09:09.000Z' }
      ]
    });
    const before = new Date().toISOString();
    const db = await upgraded(name);
    expect((await db.downloads.get('no-time'))!.offlineAt >= before).toBe(true);
    expect((await db.downloads.get('timed'))!.offlineAt).toBe('2019-09-09T09:09:09.000Z');
  });

  it('adds the lyrics table to a version-52 database and leaves its rows alone', async () => {
    const name = uniqueDbName('v52');
    const like = { itemId: 'album-1', type: 'album', date: '2023-01-01T00:00:00.000Z' };
    await createDbAtVersion(name, 52, { likes: [like] });
    const db = await upgraded(name);
    expect(await db.likes.toArray()).toEqual([{ ...like, id: 1 }]);
    expect(await db.lyrics.count()).toBe(0);
  });

  it('gives a database older than 44 the base tables it lacks', async () => {
    const name = uniqueDbName('v43');
    const old = new Dexie(name);
    old.version(43).stores({ tracks: 'trackId, albumId' });
    await old.open();
    await old.table('tracks').add({ trackId: 't', albumId: 'a' });
    old.close();
    const db = await upgraded(name);
    expect(db.backendDB().objectStoreNames.length).toBe(13);
    expect((await db.tracks.get('t'))!.sourceType).toBe('dlna');
  });

  it('opens a newer database as it is', async () => {
    const name = uniqueDbName('v60');
    const newer = new Dexie(name);
    for (const [v, layout] of SCHEMA_LAYOUTS) newer.version(v).stores(layout);
    newer.version(60).stores({ futureTable: '++id' });
    await newer.open();
    await newer.table('albums').add({ albumId: 'a', offline: 'yes' });
    newer.close();
    const db = await upgraded(name);
    expect(await nativeVersion(name)).toBe(600);
    expect(await db.albums.get('a')).toEqual({ albumId: 'a', offline: 'yes' });
    expect([...db.backendDB().objectStoreNames]).toContain('futureTable');
  });
});

describe('a failing upgrade step', () => {
  it('leaves the stored database at its old version and content', async () => {
    const name = uniqueDbName('v50-fail');
    await createDbAtVersion(name, 50, { albums: [{ albumId: 'a1', offline: 'yes' }] });
    vi.resetModules();
    vi.doMock('./upgrades', async (importOriginal) => ({
      ...(await importOriginal<typeof import('./upgrades')>()),
      albumDownloadV51: () => {
        throw new Error('step broke');
      }
    }));
    const fresh = await import('./db');
    const db = fresh.createLibraryDb(name);
    await expect(db.open()).rejects.toThrow('step broke');
    db.close();
    vi.doUnmock('./upgrades');
    expect(await nativeVersion(name)).toBe(500);
    const check = new Dexie(name);
    await check.open();
    expect(await check.table('albums').get('a1')).toEqual({ albumId: 'a1', offline: 'yes' });
    check.close();
  });
});

describe('pruneLogs', () => {
  it('keeps only the newest rows', async () => {
    const db = await upgraded(uniqueDbName('logs'));
    await db.logs.bulkAdd(
      Array.from({ length: 25 }, (_, i) => ({ timestamp: i, operation: 'op', params: '[]', duration: 0 }))
    );
    expect(await pruneLogs(db, 10)).toBe(15);
    expect((await db.logs.toArray()).map((r) => r.timestamp)).toEqual(Array.from({ length: 10 }, (_, i) => 15 + i));
    expect(await pruneLogs(db, 10)).toBe(0);
  });

  it('runs when the start-up opens the database', async () => {
    await libraryDb.logs.bulkAdd(
      Array.from({ length: LOG_ROWS_KEPT + 5 }, (_, i) => ({ timestamp: i, operation: 'op', params: '[]', duration: 0 }))
    );
    libraryDb.close();
    expect(await openLibraryDb()).toBe(libraryDb);
    expect(await libraryDb.logs.count()).toBe(LOG_ROWS_KEPT);
    expect((await libraryDb.logs.orderBy(':id').first())!.timestamp).toBe(5);
  });
});

describe('database objects', () => {
  it('are separate connections to the same data', async () => {
    const name = uniqueDbName('two');
    const a = createLibraryDb(name);
    const b = createLibraryDb(name);
    open.push(a, b);
    await a.artists.put({ artistId: 'artist-1', name: 'One' });
    expect(await b.artists.get('artist-1')).toEqual({ artistId: 'artist-1', name: 'One' });
  });
});
