// The import from a peer through its five stages, on a real (fake-indexeddb) database with the
// download answered by the test.
import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const httpGet = vi.hoisted(() => vi.fn());
vi.mock('../../shell/http', () => ({ httpGet }));
vi.mock('../../shell/analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));
vi.mock('../../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));
const indexing = vi.hoisted(() => ({ progress: [] as number[], current: (): number => 0 }));
vi.mock('../../database/search', async (original) => {
  const real = await original<typeof import('../../database/search')>();
  return {
    ...real,
    rebuildSearchIndex: async () => {
      indexing.progress.push(indexing.current());
      await real.rebuildSearchIndex();
    }
  };
});

import { MemoryStorage } from '../../database/testSupport';
import { parserMessage } from './testing';

vi.stubGlobal('localStorage', new MemoryStorage());

const { libraryDb: db } = await import('../../database/db');
const { searchIndex } = await import('../../database/search');
const { captureEvent } = await import('../../shell/analytics');
const { getLibrary, reloadLibraries } = await import('../../sources/libraries');
const { checkImportSource, createImportSteps } = await import('./peerImport');
const { createSequence } = await import('./sequence.svelte');
const { IMPORT_BUSY, whileWritingLibrary } = await import('./importLock');

const SRC = 'http://192.168.1.20:41235/download/db';

function peerFile(overrides: Record<string, unknown> = {}) {
  return {
    version: 53,
    export_date: '2026-12-21_10:00',
    total_albums: 1,
    total_tracks: 1,
    artists: [{ artistId: 'artist-1', name: 'Sigur Rós', libraryId: 'lib-nas' }],
    albums: [{ albumId: 'album-1', title: 'Takk', artistId: 'artist-1', libraryId: 'lib-nas' }],
    tracks: [{ trackId: 'track-1', albumId: 'album-1', artistId: 'artist-1', libraryId: 'lib-nas', title: 'Hoppípolla', album: 'Takk', artist: 'Sigur Rós' }],
    likes: [{ id: 1, itemId: 'track-1', type: 'track', date: '2026-01-01T00:00:00.000Z' }],
    playbackHistory: [{ id: 1, trackId: 'track-1', albumId: 'album-1', timestamp: 1700000000000, playbackDuration: 60, playbackPercentage: 40 }],
    downloads: [],
    lyrics: [],
    dlna_libraries: [{ libraryId: 'lib-nas', type: 'dlna', friendlyName: 'NAS', enabled: true }],
    ...overrides
  };
}

const answerWith = (body: string) =>
  httpGet.mockImplementation(async () => ({ data: new TextEncoder().encode(body).buffer, status: 200, headers: { 'content-type': 'application/json' } }));

interface Asked {
  source: string[];
  insert: { counts: unknown; rowsWhenAsked: number }[];
}

function importer() {
  const asked: Asked = { source: [], insert: [] };
  const sequence = createSequence({
    contextName: 'IMPORT',
    steps: createImportSteps({
      confirmSource: async (source) => void asked.source.push(source.host),
      confirmInsert: async (inspection) => void asked.insert.push({ counts: inspection.counts, rowsWhenAsked: await db.tracks.count() })
    })
  });
  indexing.current = () => sequence.current.progress;
  return { sequence, asked };
}

async function counts() {
  return { albums: await db.albums.count(), tracks: await db.tracks.count(), likes: await db.likes.count(), history: await db.playbackHistory.count() };
}

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  httpGet.mockReset();
  vi.mocked(captureEvent).mockClear();
  indexing.progress.length = 0;
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'warn', 'debug', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('the source of an import link', () => {
  it.each([
    ['http://192.168.1.20:41235/download/db', '192.168.1.20', null],
    ['http://10.0.0.7:41235/download/db', '10.0.0.7', null],
    ['http://172.31.255.1:41235/download/db', '172.31.255.1', null],
    ['http://169.254.3.4:41235/download/db', '169.254.3.4', null],
    ['http://127.0.0.1:41235/download/db', '127.0.0.1', null],
    ['https://192.168.1.20:41235/download/db', '192.168.1.20', 'It is not an http address.'],
    ['http://172.32.0.1:41235/download/db', '172.32.0.1', 'It does not point to a device on your local network.'],
    ['http://8.8.8.8:41235/download/db', '8.8.8.8', 'It does not point to a device on your local network.'],
    ['http://nas.local:41235/download/db', 'nas.local', 'It does not point to a device on your local network.'],
    ['http://[::1]:41235/download/db', '[::1]', 'It does not point to a device on your local network.'],
    ['http://192.168.1.20:8080/download/db', '192.168.1.20', 'It is not the address of a library shared by Zelvic.'],
    ['http://192.168.1.20:41235/admin', '192.168.1.20', 'It is not the address of a library shared by Zelvic.'],
    ['http://me:pw@192.168.1.20:41235/download/db', '192.168.1.20', 'It is not the address of a library shared by Zelvic.'],
    ['not a url', 'not a url', 'The address is not a valid URL.']
  ])('%s shows the host %s, with the warning %j', (src, host, problem) => {
    expect(checkImportSource(src)).toEqual({ host, problem });
  });
});

describe('importing a peer’s library', () => {
  it('shows what the file holds before writing, then imports, re-indexes and reports the albums', async () => {
    const { sequence, asked } = importer();
    let progressWhileDownloading = 0;
    httpGet.mockImplementation(async () => {
      progressWhileDownloading = sequence.current.progress;
      return { data: new TextEncoder().encode(JSON.stringify(peerFile())).buffer, status: 200, headers: {} };
    });
    expect(await sequence.run({ src: SRC })).toBe(true);

    expect(httpGet).toHaveBeenCalledWith(SRC, expect.objectContaining({ timeout: 5000, reader: 'arrayBuffer', maxBodyBytes: 512 * 1024 * 1024 }));
    expect(asked.source).toEqual([]);
    expect(asked.insert).toEqual([{ counts: { albums: 1, tracks: 1, artists: 1, likes: 1, playbackHistory: 1 }, rowsWhenAsked: 0 }]);
    expect(await counts()).toEqual({ albums: 1, tracks: 1, likes: 1, history: 1 });
    expect(searchIndex.search('hoppipolla').map((r) => r.id)).toEqual(['track-1']);
    expect(getLibrary('lib-nas')).toMatchObject({ friendlyName: 'NAS' });
    expect([progressWhileDownloading, ...indexing.progress]).toEqual([40, 80]);
    expect(captureEvent).toHaveBeenCalledWith('database_imported', { albums_count: 1 });
    expect(sequence.stages.map((s) => s.label)).toEqual(['Done', 'Download complete.', 'Database updated.', 'Done', 'Done']);
  });

  it('asks before fetching from an address that is no share on the local network', async () => {
    const { sequence, asked } = importer();
    const calledAfterAsking: boolean[] = [];
    httpGet.mockImplementation(async () => {
      calledAfterAsking.push(asked.source.length === 1);
      return { data: new TextEncoder().encode(JSON.stringify(peerFile())).buffer, status: 200, headers: {} };
    });
    expect(await sequence.run({ src: 'http://203.0.113.9/db.json' })).toBe(true);
    expect(asked.source).toEqual(['203.0.113.9']);
    expect(calledAfterAsking).toEqual([true]);
  });

  it('gives imported likes and plays new ids, and does not add them twice', async () => {
    await db.likes.add({ itemId: 'album-local', type: 'album', date: '2025-01-01' });
    answerWith(JSON.stringify(peerFile()));
    await importer().sequence.run({ src: SRC });
    await importer().sequence.run({ src: SRC });
    const likes = await db.likes.toArray();
    expect(likes.map((l) => l.itemId).sort()).toEqual(['album-local', 'track-1']);
    expect(await db.playbackHistory.count()).toBe(1);
  });

  it('reports an album count of 0 as "Unknown"', async () => {
    answerWith(JSON.stringify(peerFile({ total_albums: 0 })));
    expect(await importer().sequence.run({ src: SRC })).toBe(true);
    expect(captureEvent).toHaveBeenCalledWith('database_imported', { albums_count: 'Unknown' });
  });

  it.each<[string, string | null, () => void, string, string]>([
    ['no source', null, () => answerWith('{}'), 'Initializing', 'Missing import URL.'],
    ['a peer that cannot be reached', SRC, () => httpGet.mockRejectedValue(Object.assign(new Error('connection refused'), { code: 'ECONNREFUSED' })), 'Downloading', 'connection refused'],
    ['an empty body', SRC, () => answerWith(''), 'Inserting', 'IMPORT JSON | No data provided'],
    ['a body that is no JSON', SRC, () => answerWith('<html>'), 'Inserting', parserMessage('<html>')],
    ['a file of the wrong shape', SRC, () => answerWith('{"version":53,"tracks":{}}'), 'Inserting', 'The file is not a library export: "artists" is missing.'],
    ['crafted ids', SRC, () => answerWith(JSON.stringify(peerFile({ tracks: [{ trackId: '../../../../tmp/evil' }] }))), 'Inserting', 'The file is not a library export: "tracks" holds an unsafe trackId']
  ])('ends %s in a failed stage with its reason and writes nothing', async (_case, src, setUp, stage, message) => {
    setUp();
    const { sequence, asked } = importer();
    expect(await sequence.run({ src })).toBe(false);
    expect(sequence.current.name).toBe(stage);
    expect(sequence.current.label).toBe('Failed');
    expect(sequence.error).toContain(message);
    expect(asked.insert).toEqual([]);
    expect(await counts()).toEqual({ albums: 0, tracks: 0, likes: 0, history: 0 });
  });

  it('refuses to insert while another import writes the library', async () => {
    answerWith(JSON.stringify(peerFile()));
    let finishOther!: () => void;
    const other = whileWritingLibrary(() => new Promise<void>((resolve) => (finishOther = resolve)));
    const { sequence } = importer();
    expect(await sequence.run({ src: SRC })).toBe(false);
    expect(sequence.current.name).toBe('Inserting');
    expect(sequence.error).toBe(IMPORT_BUSY);
    expect(await db.tracks.count()).toBe(0);
    finishOther();
    await other;
    expect(await importer().sequence.run({ src: SRC })).toBe(true);
  });
});
