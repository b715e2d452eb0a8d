// Library sources in the real web view: a folder library of generated, tagged files imported
// through both passes; a minidlna media server (started by the test, on loopback, inside the
// run's network namespace) imported as a library; SMB passwords kept in the desktop's keyring.
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { MB, STORED_LYRICS, makeAudio, makeBroken, makeCover, makeTaggedFlac, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { readRawDatabase } from './databasePage';
import { makeHome, runInPage, startApp, waitForPage, type App } from './harness';
import { countBridgeReads, readCounted, startKeyring, withSources } from './sourcesPage';

interface RawDatabase {
  version: number;
  names: string[];
  tables: Record<string, Record<string, unknown>[]>;
}

interface Counts {
  reads: Record<string, { calls: number; bytes: number }>;
  calls: Record<string, number>;
}

async function makeMedia(root: string, bigSeconds = 30): Promise<void> {
  for (const folder of ['Record', 'Record/CD2', 'Second', 'Broken']) mkdirSync(join(root, folder), { recursive: true });
  await makeCover(join(root, 'cover.png'));
  await Promise.all([
    makeTaggedFlac(join(root, 'Record/01.flac'), join(root, 'cover.png'), { title: 'Opening', trackNo: 1, trackId: 'mb-1' }),
    makeTaggedFlac(join(root, 'Record/02.flac'), join(root, 'cover.png'), { title: 'Long closing', trackNo: 2, trackId: 'mb-2', seconds: bigSeconds, noise: true }),
    makeAudio(join(root, 'Record/CD2/01.mp3'), { seconds: 2, codec: MP3_CBR, tags: { title: 'Bonus', artist: 'Band', album_artist: 'Band', album: 'Record', disc: '2/2' } }),
    makeAudio(join(root, 'Second/01.mp3'), { seconds: 2, codec: MP3_CBR, cover: join(root, 'cover.png'), tags: { title: 'Élan', artist: 'Duo/Trio', album: 'Second' } }),
    makeBroken(join(root, 'Broken/01.flac')),
    makeBroken(join(root, 'Broken/02.opus'))
  ]);
}

describe('a folder library in the real web view', () => {
  let app: App;
  let media: string;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-media-'));
    await makeMedia(media);
    app = await startApp();
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  it('is imported through both passes into the database, reading files only as far as needed', async () => {
    await runInPage(app.browser, countBridgeReads);
    const outcome = await withSources<{ state: Record<string, unknown>; hits: string[]; busy: boolean; library: Record<string, unknown> }>(
      app.browser,
      `async (s, d) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(media)} });
        s.libraries.addLibrary({ libraryId: 'filesystem-e2e', type: 'filesystem', rootPath: ${JSON.stringify(media)}, friendlyName: 'Media', enabled: true });
        await s.import.runImport({ libraryId: 'filesystem-e2e' });
        let busy;
        s.import.isImportBusy.subscribe((v) => (busy = v))();
        const { importErrors, scanError, title, sync } = s.import.getImportState();
        return {
          state: { errors: importErrors.map((e) => [e.title, e.content]), scanError: scanError && scanError.message, title, sync },
          hits: d.search.searchIndex.search('Opening').map((h) => h.title),
          busy,
          library: s.libraries.getLibrary('filesystem-e2e')
        };
      }`
    );
    expect(outcome.state).toEqual({ errors: [['Broken', `No tracks could be read for album: ${join(media, 'Broken')}`]], scanError: null, title: 'Deep sync', sync: { current: 0, total: 0 } });
    expect(outcome.hits).toEqual(['Opening']);
    expect(outcome.busy).toBe(false);
    expect(outcome.library).toMatchObject({ enabled: true, importedAt: expect.any(String), lastScannedAt: expect.any(String) });

    // The long FLAC alone is bigger than everything the reader was handed.
    const reads = await runInPage<Counts>(app.browser, readCounted);
    const big = statSync(join(media, 'Record/02.flac')).size;
    expect(big).toBeGreaterThan(2_000_000);
    expect(reads.reads['plugin:fs|read_file'].bytes).toBeLessThan(big);

    const raw = await runInPage<RawDatabase>(app.browser, readRawDatabase);
    const folders = Object.fromEntries(raw.tables.folders.map((f) => [String(f.sourceId).slice(media.length), f.synced]));
    expect(folders).toEqual({ '/Record': 2, '/Record/CD2': 2, '/Second': 2, '/Broken': 0 });
    const tracks = raw.tables.tracks;
    expect(tracks.map((t) => t.title).sort()).toEqual(['Bonus', 'Long closing', 'Opening', 'Élan']);
    expect(tracks.find((t) => t.title === 'Long closing')).toMatchObject({
      trackId: 'track-mb-2',
      albumId: `album-${MB.group}`,
      artistId: `artist-${MB.singer}`,
      artists: ['Singer', 'Guest'],
      disk: { no: 2, of: 2 },
      duration: 30,
      codec: 'FLAC',
      sourceRef: join(media, 'Record/02.flac'),
      sourceType: 'filesystem',
      libraryId: 'filesystem-e2e'
    });
    expect(tracks.find((t) => t.title === 'Élan')).toMatchObject({ artists: ['Duo', 'Trio'], duration: 2, codec: 'MPEG 1 Layer 3' });
    const album = raw.tables.albums.find((a) => a.albumId === `album-${MB.group}`)!;
    // The folder's album holds the tracks of its sub-folder too; that one is also an album of its own.
    expect(album).toMatchObject({ title: 'Record', albumartist: 'Band', tracks: 3, synced: 2, musicbrainz: { status: 'tagged', source: 'file', matchedAt: null } });
    expect(album).not.toHaveProperty('picture');
    expect(raw.tables.artists.map((a) => a.artistId)).toEqual(expect.arrayContaining([`artist-${MB.band}`, `artist-${MB.singer}`, `artist-${MB.guest}`]));
    expect(raw.tables.lyrics.map((l) => [l.trackId, l.content])).toEqual([
      ['track-mb-1', STORED_LYRICS],
      ['track-mb-2', STORED_LYRICS]
    ]);
  });

  it('refuses files outside a granted folder and other protocols, with clear texts', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'zelvic-e2e-outside-'));
    try {
      await makeAudio(join(outside, 'a.flac'), { tags: { title: 'x', artist: 'y' } });
      const failures = await withSources<string[]>(
        app.browser,
        `async (s) => Promise.all(${JSON.stringify([`file://${join(outside, 'a.flac')}`, `file://${join(media, 'cover.png')}`, 'ftp://host/a.mp3'])}
          .map((href) => s.tags.readTags({ href }).then(() => 'read', (e) => String(e && e.message ? e.message : e))))`
      );
      expect(failures[0]).toContain('forbidden path');
      expect(failures.slice(1)).toEqual(['Unknown audio extension: .png', 'Unsupported protocol: ftp']);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it('reads the ends of several files in one bridge call, each file refused or failing alone', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'zelvic-e2e-outside-'));
    try {
      await makeAudio(join(outside, 'a.flac'), { tags: { title: 'x', artist: 'y' } });
      const small = join(media, 'Record/01.flac');
      const big = join(media, 'Record/02.flac');
      // The page's own call, answered as the file reads of the tag readers take it.
      const call = (paths: string[]) => `async () => {
        const response = await fetch('/__ipc/' + encodeURIComponent('plugin:fs|read_file'), {
          method: 'POST',
          headers: { 'Zelvic-Invoke-Key': window.__ZELVIC_IPC__.key, 'Zelvic-Args': encodeURIComponent(JSON.stringify({ paths: ${JSON.stringify(paths)}, head: 1000, tail: 100 })) },
          body: new ArrayBuffer(0)
        });
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (!response.ok) return { failure: new TextDecoder().decode(bytes) };
        const length = new DataView(bytes.buffer).getUint32(0, true);
        return { list: JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length))), parts: bytes.length - 4 - length };
      }`;
      const answer = await runInPage<{ list: Record<string, unknown>[]; parts: number }>(
        app.browser,
        call([big, join(outside, 'a.flac'), join(media, 'Record/gone.flac'), join(media, 'Record'), small])
      );
      expect(answer.list[0]).toEqual({ size: statSync(big).size, head: 1000, tail: 100, tailAt: statSync(big).size - 100 });
      expect(answer.list[1].error).toContain('forbidden path');
      expect(answer.list[2].error).toMatch(/^failed to open .*gone\.flac/);
      expect(answer.list[3].error).toMatch(/^failed to read .*Record/);
      expect(answer.list[4]).toEqual({ size: statSync(small).size, head: 1000, tail: 100, tailAt: statSync(small).size - 100 });
      expect(answer.parts).toBe(2200);
      const tooMany = await runInPage<{ failure: string }>(app.browser, call(Array.from({ length: 257 }, () => small)));
      expect(tooMany.failure).toContain('too many files');
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });
});

describe('a minidlna media server in the real web view', () => {
  let app: App;
  let media: string;
  let server: Minidlna;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-dlna-'));
    // The long track is bigger than what the host's HTTP client buffers for the page.
    await makeMedia(media, 100);
    server = await startMinidlna(media);
    app = await startApp();
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    await server?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  it('is imported as a library: its albums listed, its tags read over HTTP with the rest of each body left unread', async () => {
    const udn = /<UDN>([^<]+)<\/UDN>/.exec(await (await fetch(server.url)).text())![1];
    await runInPage(app.browser, countBridgeReads);
    const outcome = await withSources<{ libraryId: string; errors: string[][]; scanError: string | null }>(
      app.browser,
      `async (s) => {
        const libraryId = ${JSON.stringify(udn)};
        s.libraries.addLibrary({ libraryId, UDN: libraryId, type: 'dlna', href: ${JSON.stringify(server.url)}, friendlyName: 'Test server' });
        await s.import.runImport({ libraryId });
        const { importErrors, scanError } = s.import.getImportState();
        return { libraryId, errors: importErrors.map((e) => [e.title, e.content]), scanError: scanError && scanError.message };
      }`
    );
    expect(outcome.scanError).toBeNull();
    expect(outcome.errors).toEqual([]);

    const raw = await runInPage<RawDatabase>(app.browser, readRawDatabase);
    expect(raw.tables.folders.map((f) => [f.title, f.sourceType, f.synced]).sort()).toEqual([
      ['Record', 'dlna', 2],
      ['Second', 'dlna', 2]
    ]);
    const tracks = raw.tables.tracks;
    expect(tracks.map((t) => t.title).sort()).toEqual(['Bonus', 'Long closing', 'Opening', 'Élan']);
    for (const track of tracks) {
      expect(track).toMatchObject({ libraryId: outcome.libraryId, sourceType: 'dlna' });
      expect(track.sourceRef).toMatch(/^\d+\.(flac|mp3)$/);
    }
    expect(tracks.find((t) => t.title === 'Long closing')).toMatchObject({ trackId: 'track-mb-2', duration: 100, albumId: `album-${MB.group}` });

    // Every body was let go of once its tags were read; the long one was never read whole.
    const counts = await runInPage<Counts>(app.browser, readCounted);
    const big = statSync(join(media, 'Record/02.flac')).size;
    expect(big).toBeGreaterThan(10_000_000);
    // One read per album in the fast pass, one per track (3 + 1) in the deep pass.
    expect(counts.calls['plugin:http|fetch_cancel_body']).toBe(2 + 4);
    expect(counts.reads['plugin:http|fetch_read_body'].bytes).toBeLessThan(big);
  });
});

describe('SMB passwords in the real web view', () => {
  let app: App;
  let home: string;
  let keyring: { stop(): Promise<void> };

  beforeAll(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    app = await startApp({ home });
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    await keyring?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('stay out of local storage, live in the keyring and come back after a restart', async () => {
    const first = await withSources<{ stored: string; secret: string | null }>(
      app.browser,
      `async (s) => {
        s.libraries.addLibrary({ libraryId: 'smb-e2e', type: 'smb', host: 'nas', share: 'music', username: 'me', password: 'p4ss "word"', enabled: true });
        // An older edition's record with the password in clear.
        localStorage.setItem('library:smb-old', JSON.stringify({ libraryId: 'smb-old', type: 'smb', host: 'nas', share: 'old', password: 'legacy', enabled: true }));
        await s.libraries.librariesReady();
        return { stored: localStorage.getItem('library:smb-e2e'), secret: await s.secret.getSecret('smb-e2e') };
      }`
    );
    expect(first.stored).not.toContain('p4ss');
    expect(first.secret).toBe('p4ss "word"');

    await app.stop();
    app = await startApp({ home });
    await waitForPage(app.browser);
    const second = await withSources<{ passwords: (string | undefined)[]; stored: string[] }>(
      app.browser,
      `async (s) => {
        await s.libraries.librariesReady();
        return {
          passwords: ['smb-e2e', 'smb-old'].map((id) => s.libraries.getLibrary(id).password),
          stored: ['smb-e2e', 'smb-old'].map((id) => localStorage.getItem('library:' + id))
        };
      }`
    );
    expect(second.passwords).toEqual(['p4ss "word"', 'legacy']);
    expect(second.stored.join()).not.toMatch(/p4ss|legacy/);

    const cleared = await withSources<(string | null)[]>(
      app.browser,
      `async (s) => {
        await s.libraries.deleteLibrary('smb-e2e');
        await s.libraries.librariesReady();
        return Promise.all(['smb-e2e', 'smb-old'].map((id) => s.secret.getSecret(id)));
      }`
    );
    expect(cleared).toEqual([null, 'legacy']);
  });
});
