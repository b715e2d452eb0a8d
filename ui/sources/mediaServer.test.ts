// A real media server (minidlna on loopback, inside the test run's private network namespace)
// imported as a library: its album folders listed, its tracks' tags read over HTTP.
import 'fake-indexeddb/auto';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/http', async () => ({ fetch: (await import('../network/upnp/testing/fetch')).loopbackFetch }));
vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));

import { libraryDb as db } from '../database/db';
import { MemoryStorage } from '../database/testSupport';
import { createDeviceClient } from '../network/upnp/deviceClient';
import { startMinidlna, type Minidlna } from '../network/upnp/testing/minidlna';
import { tempDir } from '../network/upnp/testing/rig';
import { getImportState, resetImportState, runImport } from './import';
import { addLibrary, getLibrary, reloadLibraries } from './libraries';
import { listDlnaItems, scanLibraryFolders } from './listers';
import { MB, STORED_LYRICS, makeAudio, makeCover, makeTaggedFlac } from './testing/fixtures';

vi.stubGlobal('localStorage', new MemoryStorage());

let server: Minidlna;
let media: ReturnType<typeof tempDir>;
let libraryId: string;

beforeAll(async () => {
  media = tempDir('media');
  mkdirSync(join(media.path, 'Record'));
  mkdirSync(join(media.path, 'Second'));
  await makeCover(join(media.path, 'cover.png'));
  await Promise.all([
    makeTaggedFlac(join(media.path, 'Record', '01.flac'), join(media.path, 'cover.png'), { title: 'Opening', trackNo: 1, trackId: 'mb-1' }),
    makeTaggedFlac(join(media.path, 'Record', '02.flac'), join(media.path, 'cover.png'), { title: 'Closing', trackNo: 2, trackId: 'mb-2' }),
    makeAudio(join(media.path, 'Second', '01.mp3'), { seconds: 2, codec: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '3'], tags: { title: 'Élan & "Joy"', artist: 'Duo', album: 'Second' } })
  ]);
  server = await startMinidlna(media.path);
  libraryId = (await createDeviceClient({ url: server.url }).getDeviceDescription()).UDN!;
}, 60000);
afterAll(async () => {
  await server?.stop();
  media?.remove();
});

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'info', 'warn', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  addLibrary({ libraryId, type: 'dlna', href: server.url, friendlyName: 'Zelvic Test Server' });
});

describe('a minidlna media server', () => {
  it('lists its albums as folder rows', async () => {
    const result = await scanLibraryFolders(getLibrary(libraryId));
    expect(result.scanned.albums).toBe(2);
    const rows = await db.folders.toArray();
    expect(rows.map((r) => r.title).sort()).toEqual(['Record', 'Second']);
    expect(rows.every((r) => r.sourceType === 'dlna' && r.libraryId === libraryId && r.synced === 0)).toBe(true);
  });

  it('lists an album folder as tracks whose references are the server item names', async () => {
    await scanLibraryFolders(getLibrary(libraryId));
    const record = (await db.folders.toArray()).find((r) => r.title === 'Record')!;
    const items = await listDlnaItems({ sourceId: record.sourceId, libraryId });
    expect(items.map((i) => i.title).sort()).toEqual(['Closing', 'Opening']);
    for (const item of items) {
      expect(item.sourceRef).toMatch(/^\d+\.flac$/);
      expect(item.href).toBe(`${new URL(server.url).origin}/MediaItems/${item.sourceRef}`);
      expect(item.sourceTrackId).toBe(item.id);
      expect(item.size).toMatch(/^\d+$/);
    }
  });

  it('is imported: tags read over HTTP into tracks, albums, artists and lyrics', async () => {
    await runImport({ libraryId });
    const tracks = await db.tracks.toArray();
    expect(tracks.map((t) => t.title).sort()).toEqual(['Closing', 'Opening', 'Élan & "Joy"']);
    const opening = tracks.find((t) => t.title === 'Opening')!;
    expect(opening).toMatchObject({
      trackId: 'track-mb-1',
      albumId: `album-${MB.group}`,
      artistId: `artist-${MB.singer}`,
      libraryId,
      sourceType: 'dlna',
      codec: 'FLAC',
      duration: 2,
      disk: { no: 2, of: 2 }
    });
    expect(await db.albums.get(`album-${MB.group}`)).toMatchObject({ title: 'Record', tracks: 2, synced: 2, musicbrainz: { status: 'tagged' } });
    expect((await db.artists.toArray()).map((a) => a.name).sort()).toEqual(['Band', 'Duo', 'Guest', 'Singer']);
    expect(await db.lyrics.get('track-mb-1')).toMatchObject({ content: STORED_LYRICS });
    expect((await db.folders.toArray()).map((f) => f.synced)).toEqual([2, 2]);
    expect(getLibrary(libraryId).enabled).toBe(true);
  });
});

describe('a media server album of more items than one page', () => {
  let big: Minidlna;
  let bigMedia: ReturnType<typeof tempDir>;
  let bigId: string;

  beforeAll(async () => {
    bigMedia = tempDir('media-big');
    mkdirSync(join(bigMedia.path, 'Big'));
    const first = join(bigMedia.path, 'Big', '000.mp3');
    await makeAudio(first, { seconds: 1, tags: { title: 'Same', artist: 'Many', album: 'Big' } });
    for (let i = 1; i < 205; i++) copyFileSync(first, join(bigMedia.path, 'Big', `${String(i).padStart(3, '0')}.mp3`));
    big = await startMinidlna(bigMedia.path);
    bigId = (await createDeviceClient({ url: big.url }).getDeviceDescription()).UDN!;
  }, 60000);
  afterAll(async () => {
    await big?.stop();
    bigMedia?.remove();
  });

  it('is a second server of the same make, numbering its containers as the first does, and imports its own albums', async () => {
    addLibrary({ libraryId: bigId, type: 'dlna', href: big.url, friendlyName: 'Big server' });
    await runImport({ libraryId });
    await runImport({ libraryId: bigId });
    const server = (id: unknown) => (id === bigId ? 'big' : id === libraryId ? 'first' : id);
    const folders = await db.folders.toArray();
    expect(folders.map((f) => [f.title, server(f.libraryId), f.synced]).sort()).toEqual([
      ['Big', 'big', 2],
      ['Record', 'first', 2],
      ['Second', 'first', 2]
    ]);
    // The same container ids at both servers, each under its own key.
    expect(folders.find((f) => f.title === 'Big')!.id).toBe(folders.find((f) => f.title === 'Record')!.id);
    const albums = await db.albums.toArray();
    expect(albums.map((a) => [a.title, server(a.libraryId)]).sort()).toEqual([
      ['Big', 'big'],
      ['Record', 'first'],
      ['Second', 'first']
    ]);
  });

  it('is imported with a warning of that library in the import issues, not only on the console', async () => {
    resetImportState();
    addLibrary({ libraryId: bigId, type: 'dlna', href: big.url, friendlyName: 'Big server' });
    await runImport({ libraryId: bigId });
    const { importErrors, importWarnings } = getImportState();
    expect(importErrors).toEqual([]);
    expect(importWarnings).toEqual([
      {
        sourceId: expect.any(String),
        libraryId: bigId,
        title: 'Big',
        content: 'Only the first 200 of 205 items are imported: the server hands out no more at once'
      }
    ]);
    // Every copy carries the same tags: one track, and the album counts it once.
    expect(await db.tracks.count()).toBe(1);
    expect((await db.albums.toArray()).map((a) => [a.title, a.tracks])).toEqual([['Big', 1]]);
  });
});
