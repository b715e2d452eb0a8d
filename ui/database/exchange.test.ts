import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addLibrary, listLibraries, reloadLibraries } from '../sources/libraries';
import { libraryDb as db, TABLE_NAMES } from './db';
import { exportDatabase, importDatabase, migrateDatabaseJson, runInWorker, type DatabaseImport } from './exchange';
import { MemoryStorage } from './testSupport';

vi.stubGlobal('localStorage', new MemoryStorage());

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const migrationLines = () =>
  vi
    .mocked(console.log)
    .mock.calls.map((c) => c[0])
    .filter((line) => typeof line === 'string' && line.startsWith('IMPORT MIGRATION'));

async function snapshot() {
  const entries = await Promise.all(TABLE_NAMES.map(async (t) => [t, await db.table(t).toArray()] as const));
  return Object.fromEntries(entries);
}

describe('migrateDatabaseJson', () => {
  it.each([
    [undefined, [45, 46, 47, 48, 50, 51, 53]],
    [0, [45, 46, 47, 48, 50, 51, 53]],
    [48, [50, 51, 53]],
    [53, []],
    [60, []]
  ])('from version %j runs the steps %j and ends at 53', (version, steps) => {
    const data = migrateDatabaseJson({ version }, 53);
    expect(migrationLines()).toEqual(steps.map((v) => `IMPORT MIGRATION | Running migration for v${v}`));
    expect(data.version).toBe(53);
  });

  it.each([
    ['50', [51, 53]],
    [' 48 ', [50, 51, 53]],
    ['0', [45, 46, 47, 48, 50, 51, 53]],
    ['60', []]
  ])('reads the version text %j as its number and runs the steps %j', (version, steps) => {
    expect(migrateDatabaseJson({ version }, 53).version).toBe(53);
    expect(migrationLines()).toEqual(steps.map((v) => `IMPORT MIGRATION | Running migration for v${v}`));
  });

  it.each([['fifty'], ['5a'], [50.5], [-1], [true], [{}], [[50]]])('refuses the version %j without running a step', (version) => {
    const data = { version, albums: [{ albumId: 'a', offline: 2 }] } as unknown as DatabaseImport;
    expect(() => migrateDatabaseJson(data, 53)).toThrow(`IMPORT JSON | Unsupported file version: ${JSON.stringify(version)}`);
    expect(data.albums![0].offline).toBe(2);
    expect(migrationLines()).toEqual([]);
  });

  it('brings a file without version forward and keeps the offline fields on its records', () => {
    const data: DatabaseImport = {
      albums: [
        { albumId: 'a-two', offline: 2 },
        { albumId: 'a-queued', offline: 'queued', updateDate: '2020-01-01T00:00:00.000Z' }
      ],
      tracks: [{ trackId: 't1', offline: 1, dlnaRef: 'ref', dlnaTrackId: 'dt' }]
    };
    migrateDatabaseJson(data, 53);
    const [two, queued] = data.albums!;
    expect(two).toMatchObject({ offline: 'yes', musicbrainz: { status: 'none', source: null, matchedAt: null } });
    expect(two.offlineAt).toBe(two.updateDate);
    expect(queued).toMatchObject({ offline: 'no', updateDate: '2020-01-01T00:00:00.000Z' });
    expect(data.tracks![0]).toEqual({ trackId: 't1', offline: 'yes', sourceRef: 'ref', sourceTrackId: 'dt', sourceType: 'dlna' });
    expect(data.downloads).toEqual([
      { itemId: 'a-two', type: 'album', offlineAt: two.updateDate },
      { itemId: 't1', type: 'track', offlineAt: expect.any(String) }
    ]);
    expect(data.lyrics).toEqual([]);
  });

  it.each([
    ['without downloads gains a row', undefined, 1],
    ['with an empty downloads list gains none', [], 0]
  ])('a version-50 file %s for its offline album', (_case, downloads, rows) => {
    const data = migrateDatabaseJson({ version: 50, albums: [{ albumId: 'a', offline: 'yes' }], downloads }, 53);
    expect(data.downloads).toHaveLength(rows);
    expect(data.albums![0].offline).toBe('yes');
  });

  it('tolerates missing lists at every step', () => {
    expect(migrateDatabaseJson({}, 53)).toEqual({ version: 53, downloads: [], lyrics: [] });
  });
});

describe('importDatabase', () => {
  const fileLibraries = [
    { libraryId: 'fs-1', type: 'filesystem', rootPath: '/home/other/Music' },
    { UDN: 'uuid:server', friendlyName: 'Server', ip: '10.0.0.2' },
    { libraryId: 'smb-1', type: 'smb', host: 'nas', share: 'music', username: 'me' }
  ];
  const file: DatabaseImport = {
    version: 53,
    artists: [
      { artistId: 'artist-fs', name: 'Local', libraryId: 'fs-1' },
      { artistId: 'artist-dlna', name: 'Remote', libraryId: 'uuid:server' }
    ],
    albums: [{ albumId: 'album-fs', libraryId: 'fs-1' }],
    tracks: [{ trackId: 'track-fs', albumId: 'album-fs', artistId: 'artist-fs', libraryId: 'fs-1' }],
    likes: [{ id: 7, itemId: 'track-fs', type: 'track', date: '2024-01-01T00:00:00.000Z' }],
    playbackHistory: [{ id: 3, trackId: 'track-fs', albumId: 'album-fs', timestamp: 5, playbackDuration: 1, playbackPercentage: 2 }],
    downloads: [{ itemId: 'album-fs', type: 'album', offlineAt: '2024-01-01T00:00:00.000Z' }],
    lyrics: [{ trackId: 'track-fs', content: 'la', language: 'en', createdAt: 'c', updatedAt: 'u' }],
    dlna_libraries: fileLibraries
  };

  it('leaves out the rows of the file’s folder libraries but keeps what names them', async () => {
    await importDatabase(structuredClone(file));
    expect((await db.artists.toArray()).map((a) => a.artistId)).toEqual(['artist-dlna']);
    expect(await db.albums.count()).toBe(0);
    expect(await db.tracks.count()).toBe(0);
    expect(await db.likes.count()).toBe(1);
    expect(await db.playbackHistory.count()).toBe(1);
    expect(await db.downloads.count()).toBe(1);
    expect(await db.lyrics.count()).toBe(1);
  });

  it('hands the other libraries on with their id, type and import time settled', async () => {
    await importDatabase(structuredClone(file));
    const libraries = listLibraries();
    expect(libraries.map((l) => [l.libraryId, l.type, l.enabled])).toEqual([
      ['uuid:server', 'dlna', true],
      ['smb-1', 'smb', true]
    ]);
    expect(libraries[0].importedAt).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    expect(libraries[1]).not.toHaveProperty('password');
  });

  it('adds an SMB library with the password a file carries', async () => {
    await importDatabase({ dlna_libraries: [{ ...fileLibraries[2], password: 'secret' }] });
    expect(listLibraries()[0].password).toBe('secret');
  });

  it('hands no library on when the file has no list of them', async () => {
    addLibrary({ libraryId: 'known', type: 'dlna' });
    await importDatabase({ version: 53, artists: [{ artistId: 'a', name: 'A' }] });
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['known']);
    expect(await db.artists.count()).toBe(1);
  });

  it('keeps a known library and only takes its address', async () => {
    addLibrary({ libraryId: 'uuid:server', type: 'dlna', friendlyName: 'Mine', ip: '10.0.0.1' });
    await importDatabase({ dlna_libraries: [{ UDN: 'uuid:server', friendlyName: 'Theirs', ip: '10.0.0.9' }] });
    expect(listLibraries()).toEqual([
      expect.objectContaining({ libraryId: 'uuid:server', friendlyName: 'Mine', ip: '10.0.0.9', enabled: false })
    ]);
  });

  it('fails on an entry with neither id after writing the records', async () => {
    await expect(importDatabase({ artists: [{ artistId: 'a', name: 'A' }], dlna_libraries: [{ type: 'dlna' }] })).rejects.toThrow(
      'CRITICAL | addLibrary requires a libraryId'
    );
    expect(await db.artists.count()).toBe(1);
  });

  it('writes nothing at all when one record lacks its key', async () => {
    await db.artists.add({ artistId: 'artist-old', name: 'Old' });
    const before = await snapshot();
    const broken = structuredClone(file);
    broken.dlna_libraries = [];
    broken.tracks!.push({ albumId: 'x', artistId: 'y' });
    await expect(importDatabase(broken)).rejects.toThrow();
    expect(await snapshot()).toEqual(before);
  });

  it.each([[null], [undefined], [false], [0], ['']])('refuses %j before anything starts', async (nothing) => {
    await expect(importDatabase(nothing as never)).rejects.toThrow('IMPORT JSON | No data provided');
  });

  it('runs on the page without workers and leaves the caller’s object unchanged', async () => {
    const data: DatabaseImport = { albums: [{ albumId: 'a', offline: 2 }] };
    const copy = structuredClone(data);
    await importDatabase(data);
    expect(console.log).toHaveBeenCalledWith('IMPORT FALLBACK|', 53);
    expect(data).toEqual(copy);
    expect((await db.albums.get('a'))!.offline).toBe('yes');
  });

  it('gives liked and played rows new ids and does not add what is held already', async () => {
    const [mine, both] = await db.likes.bulkAdd(
      [
        { itemId: 'album-mine', type: 'album', date: 'd1' },
        { itemId: 'track-both', type: 'track', date: 'd2' }
      ],
      { allKeys: true }
    );
    const played = await db.playbackHistory.add({ trackId: 'track-both', albumId: 'x', timestamp: 100, playbackDuration: 1, playbackPercentage: 1 });
    await importDatabase({
      likes: [
        { id: mine, itemId: 'album-theirs', type: 'album', date: 'd3' },
        { id: both, itemId: 'track-both', type: 'track', date: 'd4' },
        { id: both + 1, itemId: 'album-theirs', type: 'album', date: 'd5' }
      ],
      playbackHistory: [
        { id: played, trackId: 'track-both', albumId: 'x', timestamp: 100, playbackDuration: 9, playbackPercentage: 9 },
        { id: played + 1, trackId: 'track-both', albumId: 'x', timestamp: 200, playbackDuration: 2, playbackPercentage: 50 }
      ]
    });
    const likes = await db.likes.toArray();
    expect(likes.map((l) => [l.itemId, l.date])).toEqual([
      ['album-mine', 'd1'],
      ['track-both', 'd2'],
      ['album-theirs', 'd3']
    ]);
    expect(likes[2].id).toBeGreaterThan(both);
    const history = await db.playbackHistory.toArray();
    expect(history.map((h) => [h.timestamp, h.playbackDuration])).toEqual([
      [100, 1],
      [200, 2]
    ]);
    expect(history[0].id).toBe(played);
  });
});

describe('exportDatabase', () => {
  it('gives an empty database zero totals, empty lists and the current libraries, keys in order', async () => {
    addLibrary({ libraryId: 'smb-1', type: 'smb', enabled: true, username: 'me', password: 'secret' });
    const data = await exportDatabase();
    expect(Object.keys(data)).toEqual([
      'version',
      'export_date',
      'total_albums',
      'total_tracks',
      'total_artists',
      'total_likes',
      'total_downloads',
      'total_offline_albums',
      'total_offline_tracks',
      'total_lyrics',
      'artists',
      'albums',
      'tracks',
      'likes',
      'playbackHistory',
      'downloads',
      'lyrics',
      'dlna_libraries'
    ]);
    expect(data).toMatchObject({ version: 53, total_albums: 0, total_lyrics: 0, artists: [], lyrics: [] });
    expect(data.export_date).toMatch(/^\d{4}-\d\d-\d\d_\d\d:\d\d$/);
    expect(data.dlna_libraries).toEqual([{ username: 'me', libraryId: 'smb-1', type: 'smb', enabled: true }]);
    expect((await exportDatabase({ includeCredentials: true })).dlna_libraries[0].password).toBe('secret');
    expect(listLibraries()[0].password).toBe('secret');
  });

  it('counts offline albums and tracks apart, and its file reads back to the same library', async () => {
    await db.artists.add({ artistId: 'artist-1', name: 'Band', libraryId: 'lib' });
    await db.albums.add({ albumId: 'album-1', title: 'Record', libraryId: 'lib', year: 1999, musicbrainz: { status: 'none', source: null, matchedAt: null } });
    await db.tracks.bulkAdd([
      { trackId: 'track-2', albumId: 'album-1', artistId: 'artist-1', libraryId: 'lib', duration: 200, genre: ['Rock'] },
      { trackId: 'track-1', albumId: 'album-1', artistId: 'artist-1', libraryId: 'lib', sampleRate: Number.NaN }
    ]);
    await db.likes.add({ itemId: 'album-1', type: 'album', date: 'd' });
    await db.playbackHistory.add({ trackId: 'track-1', albumId: 'album-1', timestamp: 1, playbackDuration: 2, playbackPercentage: 3 });
    await db.downloads.bulkAdd([
      { itemId: 'album-1', type: 'album', offlineAt: 'x' },
      { itemId: 'track-1', type: 'track', offlineAt: 'y' },
      { itemId: 'track-2', type: 'track', offlineAt: 'z' }
    ]);
    await db.lyrics.add({ trackId: 'track-1', content: 'words', language: 'en', createdAt: 'c', updatedAt: 'u' });
    addLibrary({ libraryId: 'lib', type: 'dlna', enabled: true });

    const exported = await exportDatabase();
    expect(exported).toMatchObject({ total_downloads: 3, total_offline_albums: 1, total_offline_tracks: 2, total_tracks: 2 });
    expect(exported.tracks.map((t) => t.trackId)).toEqual(['track-1', 'track-2']);

    const original = await snapshot();
    const text = JSON.stringify(exported);
    expect(text).toContain('"sampleRate":null');
    await Promise.all(db.tables.map((t) => t.clear()));
    await importDatabase(JSON.parse(text));
    const restored = await snapshot();
    const withoutIds = (rows: Record<string, unknown>[]) => rows.map(({ id: _id, ...rest }) => rest);
    for (const table of ['artists', 'albums', 'downloads', 'lyrics'] as const) expect(restored[table]).toEqual(original[table]);
    expect(restored.tracks).toEqual(original.tracks.map((t: Record<string, unknown>) => (t.trackId === 'track-1' ? { ...t, sampleRate: null } : t)));
    expect(withoutIds(restored.likes)).toEqual(withoutIds(original.likes));
    expect(withoutIds(restored.playbackHistory)).toEqual(withoutIds(original.playbackHistory));
  });
});

describe('runInWorker', () => {
  class FakeWorker {
    static last: FakeWorker;
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    onmessageerror: ((e: Event) => void) | null = null;
    posted: unknown[] = [];
    terminated = false;
    constructor() {
      FakeWorker.last = this;
    }
    postMessage(message: unknown) {
      this.posted.push(message);
    }
    terminate() {
      this.terminated = true;
    }
  }
  const make = () => new FakeWorker() as unknown as Worker;
  const fallback = vi.fn(() => 'fallback');

  const scope = globalThis as { Worker?: unknown };
  beforeEach(() => {
    scope.Worker = FakeWorker;
    fallback.mockClear();
  });
  afterEach(() => delete scope.Worker);

  it('answers the first reply without its status members and ends the worker', async () => {
    const result = runInWorker(make, 'start', fallback);
    expect(FakeWorker.last.posted).toEqual(['start']);
    FakeWorker.last.onmessage!({ data: { success: true, error: undefined, a: 1 } });
    FakeWorker.last.onmessage!({ data: { success: false, error: 'late' } });
    await expect(result).resolves.toEqual({ a: 1 });
    expect(FakeWorker.last.terminated).toBe(true);
    expect(fallback).not.toHaveBeenCalled();
  });

  it('rejects with a failed reply’s message', async () => {
    const result = runInWorker(make, 'start', fallback);
    FakeWorker.last.onmessage!({ data: { success: false, error: 'table unreadable' } });
    await expect(result).rejects.toThrow('table unreadable');
  });

  it('rejects when the worker script fails', async () => {
    const result = runInWorker(make, 'start', fallback);
    FakeWorker.last.onerror!({ type: 'error', message: 'SyntaxError: bad', preventDefault() {} } as unknown as Event);
    await expect(result).rejects.toThrow('SyntaxError: bad');
    expect(FakeWorker.last.terminated).toBe(true);
  });

  it('ends the worker at the time limit', async () => {
    vi.useFakeTimers();
    const result = runInWorker(make, 'start', fallback, 1000);
    const assertion = expect(result).rejects.toThrow('Worker task timed out');
    vi.advanceTimersByTime(1000);
    await assertion;
    expect(FakeWorker.last.terminated).toBe(true);
    expect(fallback).not.toHaveBeenCalled();
  });

  it('runs the fallback when there are no workers', async () => {
    delete scope.Worker;
    await expect(runInWorker(make, 'start', fallback)).resolves.toBe('fallback');
  });
});
