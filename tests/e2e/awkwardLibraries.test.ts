// Libraries that overlap or loop, imported in the real web view: a folder library holding a
// link to its parent, a folder library and a minidlna server over the same files, and two
// minidlna servers of the same make (started by the test, on loopback, inside the run's network
// namespace). Each is imported twice and must come out the same, with nothing lost or moved.
// Beside them, what the library screens show of a damaged stored library and of an album longer
// than the server hands out.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { makeAudio } from '../../ui/sources/testing/fixtures';
import { readRawDatabase } from './databasePage';
import { runInPage, startApp, waitForPage, type App } from './harness';
import { bodyText, openRoute, press, shootScreen, waitForText } from './screens';
import { withSources } from './sourcesPage';

type Row = Record<string, unknown>;

interface RawDatabase {
  tables: Record<string, Row[]>;
}

interface ImportOutcome {
  errors: string[][];
  scanError: string | null;
}

/** Albums by folder: each folder's files carry that album and an artist of their own. */
async function makeAlbums(root: string, albums: Record<string, string[]>): Promise<void> {
  await Promise.all(
    Object.entries(albums).flatMap(([album, titles]) => {
      mkdirSync(join(root, album), { recursive: true });
      return titles.map((title, i) =>
        makeAudio(join(root, album, `${String(i + 1).padStart(2, '0')}.flac`), { tags: { title, artist: `${album} Band`, album, track: i + 1 } })
      );
    })
  );
}

/** The rows an import decides, without the times it stamps on them. */
async function libraryRows(app: App): Promise<Record<'folders' | 'albums' | 'tracks' | 'artists', Row[]>> {
  const { tables } = await runInPage<RawDatabase>(app.browser, readRawDatabase);
  const without = (rows: Row[], ...fields: string[]) => rows.map((row) => Object.fromEntries(Object.entries(row).filter(([key]) => !fields.includes(key))));
  return {
    folders: without(tables.folders, 'updateDate'),
    albums: without(tables.albums, 'updateDate'),
    tracks: tables.tracks,
    artists: tables.artists
  };
}

function importLibrary(app: App, libraryId: string): Promise<ImportOutcome> {
  return withSources<ImportOutcome>(
    app.browser,
    `async (s) => {
      await s.import.runImport({ libraryId: ${JSON.stringify(libraryId)} });
      const { importErrors, scanError } = s.import.getImportState();
      return { errors: importErrors.map((e) => [e.title, e.content]), scanError: scanError && scanError.message };
    }`
  );
}

/** Every folder of every library read again, as the library page's Resync does. */
function resync(app: App, libraryId: string): Promise<ImportOutcome> {
  return withSources<ImportOutcome>(
    app.browser,
    `async (s, d) => {
      await d.queries.resetFoldersSynced();
      await s.import.runImport({ libraryId: ${JSON.stringify(libraryId)} });
      const { importErrors, scanError } = s.import.getImportState();
      return { errors: importErrors.map((e) => [e.title, e.content]), scanError: scanError && scanError.message };
    }`
  );
}

async function udnOf(server: Minidlna): Promise<string> {
  return /<UDN>([^<]+)<\/UDN>/.exec(await (await fetch(server.url)).text())![1];
}

function addServer(app: App, server: Minidlna, libraryId: string, friendlyName: string): Promise<unknown> {
  return withSources(
    app.browser,
    `async (s) => s.libraries.addLibrary({ libraryId: ${JSON.stringify(libraryId)}, UDN: ${JSON.stringify(libraryId)}, type: 'dlna', href: ${JSON.stringify(server.url)}, friendlyName: ${JSON.stringify(friendlyName)} })`
  );
}

function addFolderLibrary(app: App, libraryId: string, rootPath: string): Promise<unknown> {
  return withSources(
    app.browser,
    `async (s) => {
      await s.scan.allowFolder({ path: ${JSON.stringify(rootPath)} });
      s.libraries.addLibrary({ libraryId: ${JSON.stringify(libraryId)}, type: 'filesystem', rootPath: ${JSON.stringify(rootPath)}, friendlyName: 'Music', enabled: true });
    }`
  );
}

interface ServerRig {
  app: App;
  media: string;
  server: Minidlna;
  serverId: string;
}

/** For one group of tests: a media folder made by `fill`, a minidlna server over it, and the program. */
function serverAndApp(prefix: string, fill: (root: string) => Promise<void>, friendlyName?: string): ServerRig {
  const rig = {} as ServerRig;
  beforeAll(async () => {
    rig.media = mkdtempSync(join(tmpdir(), `zelvic-e2e-${prefix}-`));
    await fill(rig.media);
    rig.server = await startMinidlna(rig.media, { friendlyName });
    rig.serverId = await udnOf(rig.server);
    rig.app = await startApp();
    await waitForPage(rig.app.browser);
  }, 120000);
  afterAll(async () => {
    await rig.app?.stop();
    await rig.server?.stop();
    rmSync(rig.media, { recursive: true, force: true });
  });
  return rig;
}

const byId = (rows: Row[], key: string) => Object.fromEntries(rows.map((row) => [String(row[key]), row]));
const NO_ERRORS: ImportOutcome = { errors: [], scanError: null };

describe('a folder library holding a link to its parent', () => {
  let app: App;
  let media: string;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-links-'));
    await makeAlbums(media, { Beta: ['One', 'Two'], Gamma: ['Three'], Delta: ['Four', 'Five', 'Six'] });
    app = await startApp();
    await waitForPage(app.browser);
    await addFolderLibrary(app, 'filesystem-links', media);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  it('imports that folder’s own files only: no track changes album, none is read through the link', async () => {
    expect(await importLibrary(app, 'filesystem-links')).toEqual(NO_ERRORS);
    const before = await libraryRows(app);
    expect(before.tracks).toHaveLength(6);

    await makeAlbums(media, { Aardvark: ['Seven'] });
    symlinkSync('..', join(media, 'Aardvark', 'up'));
    expect(await importLibrary(app, 'filesystem-links')).toEqual(NO_ERRORS);
    const after = await libraryRows(app);

    expect(after.tracks).toHaveLength(7);
    const tracks = byId(after.tracks, 'trackId');
    for (const track of before.tracks) {
      expect(tracks[String(track.trackId)]).toMatchObject({ albumId: track.albumId, sourceRef: track.sourceRef, sourceId: track.sourceId });
    }
    expect(after.tracks.filter((t) => String(t.sourceRef).includes('/up/'))).toEqual([]);
    expect(after.albums.map((a) => [a.title, a.tracks]).sort()).toEqual([
      ['Aardvark', 1],
      ['Beta', 2],
      ['Delta', 3],
      ['Gamma', 1]
    ]);
    // Every album is claimed by tracks that point to it.
    for (const album of after.albums) {
      expect(after.tracks.filter((t) => t.albumId === album.albumId)).toHaveLength(album.tracks as number);
    }

    // Read again from scratch: the same rows.
    expect(await resync(app, 'filesystem-links')).toEqual(NO_ERRORS);
    expect(await libraryRows(app)).toEqual(after);
  });
});

describe('a folder library and a media server of the same files', () => {
  const rig = serverAndApp('shared', (root) => makeAlbums(root, { Beta: ['One', 'Two'], Gamma: ['Three'] }));
  let app: App;
  let serverId: string;

  beforeAll(async () => {
    ({ app, serverId } = rig);
    await addFolderLibrary(app, 'filesystem-shared', rig.media);
    await addServer(app, rig.server, serverId, 'Same files');
  });

  it('gets the folder library’s music back after the server library is deleted', async () => {
    expect(await importLibrary(app, 'filesystem-shared')).toEqual(NO_ERRORS);
    const own = await libraryRows(app);
    expect(own.tracks.map((t) => t.libraryId)).toEqual(['filesystem-shared', 'filesystem-shared', 'filesystem-shared']);

    // The server's copies have the same ids: its import takes the rows over.
    expect(await importLibrary(app, serverId)).toEqual(NO_ERRORS);
    expect((await libraryRows(app)).tracks.map((t) => t.libraryId)).toEqual([serverId, serverId, serverId]);

    const deleted = await withSources<{ foldersPending: number }>(app.browser, `async (s) => s.libraries.deleteLibrary(${JSON.stringify(serverId)})`);
    expect(deleted).toEqual({ foldersPending: 2 });
    await withSources(app.browser, `async (s) => s.import.runImport()`);
    const restored = await libraryRows(app);
    expect(restored.tracks).toEqual(own.tracks);
    expect(restored.albums.map((a) => [a.title, a.libraryId, a.tracks]).sort()).toEqual([
      ['Beta', 'filesystem-shared', 2],
      ['Gamma', 'filesystem-shared', 1]
    ]);
    expect(restored.folders.map((f) => [f.libraryId, f.synced])).toEqual([
      ['filesystem-shared', 2],
      ['filesystem-shared', 2]
    ]);
  });
});

describe('two media servers of the same make', () => {
  let app: App;
  const media: string[] = [];
  const servers: Minidlna[] = [];
  const ids: string[] = [];

  beforeAll(async () => {
    for (const albums of [{ Beta: ['One', 'Two'], Gamma: ['Three'] }, { Delta: ['Four'], Epsilon: ['Five', 'Six'] }]) {
      const root = mkdtempSync(join(tmpdir(), 'zelvic-e2e-servers-'));
      media.push(root);
      await makeAlbums(root, albums);
    }
    servers.push(await startMinidlna(media[0], { friendlyName: 'First server' }), await startMinidlna(media[1], { friendlyName: 'Second server' }));
    ids.push(await udnOf(servers[0]), await udnOf(servers[1]));
    app = await startApp();
    await waitForPage(app.browser);
    await addServer(app, servers[0], ids[0], 'First server');
    await addServer(app, servers[1], ids[1], 'Second server');
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    for (const server of servers) await server.stop();
    for (const root of media) rmSync(root, { recursive: true, force: true });
  });

  it('import each its own albums, though they number their containers alike, and again the same', async () => {
    expect(ids[0]).not.toBe(ids[1]);
    expect(await importLibrary(app, ids[0])).toEqual(NO_ERRORS);
    expect(await importLibrary(app, ids[1])).toEqual(NO_ERRORS);
    const rows = await libraryRows(app);
    const server = (id: unknown) => (id === ids[0] ? 'first' : id === ids[1] ? 'second' : id);
    expect(rows.folders.map((f) => [f.title, server(f.libraryId), f.synced]).sort()).toEqual([
      ['Beta', 'first', 2],
      ['Delta', 'second', 2],
      ['Epsilon', 'second', 2],
      ['Gamma', 'first', 2]
    ]);
    // Both servers call their first album by the same container id.
    const containers = (library: string) => rows.folders.filter((f) => f.libraryId === library).map((f) => f.id).sort();
    expect(containers(ids[0])[0]).toBe(containers(ids[1])[0]);
    expect(rows.tracks.map((t) => [t.title, server(t.libraryId)]).sort()).toEqual([
      ['Five', 'second'],
      ['Four', 'second'],
      ['One', 'first'],
      ['Six', 'second'],
      ['Three', 'first'],
      ['Two', 'first']
    ]);
    const libraries = await withSources<{ libraryId: string; importedAt?: string }[]>(app.browser, `async (s) => s.libraries.listLibraries()`);
    expect(libraries.every((l) => l.importedAt)).toBe(true);

    expect(await resync(app, ids[1])).toEqual(NO_ERRORS);
    expect(await libraryRows(app)).toEqual(rows);
  });
});

describe('what the library screens show', () => {
  const rig = serverAndApp(
    'long',
    async (root) => {
      await makeAlbums(root, { Long: ['Same'] });
      for (let i = 2; i <= 205; i++) copyFileSync(join(root, 'Long', '01.flac'), join(root, 'Long', `${String(i).padStart(3, '0')}.flac`));
    },
    'Long server'
  );
  let app: App;
  beforeAll(() => void ({ app } = rig));

  it('a stored library that cannot be read does not stop the start, is named, and can be removed', async () => {
    await withSources(
      app.browser,
      `async (s) => {
        s.libraries.addLibrary({ libraryId: 'uuid:fine', type: 'dlna', friendlyName: 'Fine server' });
        localStorage.setItem('library:uuid:damaged', '{"libraryId":"uuid:damaged","type":');
        localStorage.setItem('device-id', '{"id":');
      }`
    );
    await app.browser.refresh();
    await waitForPage(app.browser);
    await openRoute(app.browser, '/app/libraries');
    await waitForText(app.browser, 'A stored library cannot be read');
    expect(await bodyText(app.browser)).toContain('Fine server');
    await shootScreen(app.browser, 'libraries-damaged-entry');
    await press(app.browser, 'Remove library:uuid:damaged');
    await app.browser.waitUntil(async () => !(await bodyText(app.browser)).includes('A stored library cannot be read'), { timeout: 10000, interval: 50 });
    const left = await runInPage<(string | null)[]>(app.browser, `async () => [localStorage.getItem('library:uuid:damaged'), localStorage.getItem('device-id')]`);
    expect(left[0]).toBeNull();
    expect(JSON.parse(left[1]!)).toEqual({ id: expect.stringMatching(/^linux-.{5}$/) });
  });

  it('an album longer than one page of the server counts among the import issues of the library page', async () => {
    const id = rig.serverId;
    await addServer(app, rig.server, id, 'Long server');
    await openRoute(app.browser, `/app/library/${encodeURIComponent(id)}`);
    await waitForText(app.browser, 'Long server');
    expect(await importLibrary(app, id)).toEqual(NO_ERRORS);
    await waitForText(app.browser, '1 issues encountered during import.');
    await shootScreen(app.browser, 'library-import-warning');
  });
});
