// Reachability and offline downloads in the real web view, inside the run's network namespace:
// a minidlna media server (started by the test, on loopback) that stops and starts again, a
// folder library whose root is renamed, and an album of that server kept offline through the
// download queue, the program killed midway and started again, then played from disk.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from '../../ui/network/upnp/testing/rig';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { makeAudio } from '../../ui/sources/testing/fixtures';
import { killProgram, startMediaGate, type MediaGate } from './downloadsPage';
import { invokeInPage, makeHome, startApp, waitForPage, type App } from './harness';
import { openRoute, press, shootScreen, waitForText } from './screens';
import { withSources } from './sourcesPage';

const MEDIA_PORT = 8200;

const LONG_TITLE = 'A Rather Long Album Title That Cannot Fit On One Narrow Line At All';

/** An album folder of tracks of noise (each over a megabyte, so a download can be held midway). */
async function makeAlbum(root: string, album = 'Record', titles = ['Opening', 'Middle', 'Closing']): Promise<void> {
  mkdirSync(join(root, album), { recursive: true });
  await Promise.all(
    titles.map((title, i) =>
      makeAudio(join(root, album, `0${i + 1}.flac`), {
        seconds: 6,
        noise: true,
        tags: { title, artist: 'Band', album_artist: 'Band', album, track: `${i + 1}/${titles.length}` }
      })
    )
  );
}

async function udnOf(server: Minidlna): Promise<string> {
  return /<UDN>([^<]+)<\/UDN>/.exec(await (await fetch(server.url)).text())![1];
}

/** One whole cycle that started after this call: a running one is waited for first. */
function checkedAvailability(app: App, ids: string[]): Promise<boolean[]> {
  return withSources<boolean[]>(
    app.browser,
    `async (s) => {
      await s.reachability.checkAllLibraries();
      await s.reachability.checkAllLibraries();
      return ${JSON.stringify(ids)}.map((id) => s.reachability.isLibraryAvailable(id));
    }`
  );
}

describe('library reachability in the real web view', () => {
  let app: App;
  let media: string;
  let folder: string;
  let server: Minidlna;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-reach-'));
    folder = join(media, 'folder-library');
    mkdirSync(folder);
    await makeAudio(join(folder, '01.flac'), { tags: { title: 'Local', artist: 'Me', album: 'Here' } });
    await makeAlbum(join(media, 'served'));
    server = await startMinidlna(join(media, 'served'), { port: MEDIA_PORT });
    app = await startApp();
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    await server?.stop();
    rmSync(media, { recursive: true, force: true });
  });

  it('turns a stopped media server and a renamed folder unavailable within one cycle, and back', async () => {
    const udn = await udnOf(server);
    await withSources(
      app.browser,
      `async (s) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(folder)} });
        s.libraries.addLibrary({ libraryId: ${JSON.stringify(udn)}, type: 'dlna', enabled: true, ip: '127.0.0.1', friendlyName: 'Test server' });
        s.libraries.addLibrary({ libraryId: 'folder', type: 'filesystem', enabled: true, rootPath: ${JSON.stringify(folder)} });
        return true;
      }`
    );
    const ids = [udn, 'folder'];
    expect(await checkedAvailability(app, ids)).toEqual([true, true]);

    await server.stop();
    expect(await checkedAvailability(app, ids)).toEqual([false, true]);
    renameSync(folder, `${folder}-moved`);
    expect(await checkedAvailability(app, ids)).toEqual([false, false]);

    server = await startMinidlna(join(media, 'served'), { port: MEDIA_PORT });
    renameSync(`${folder}-moved`, folder);
    expect(await checkedAvailability(app, ids)).toEqual([true, true]);

    // The frame's own timer notices as well, with nobody asking.
    await server.stop();
    await app.browser.waitUntil(
      () => withSources<boolean>(app.browser, `async (s) => !s.reachability.isLibraryAvailable(${JSON.stringify(udn)})`),
      { timeout: 30000, interval: 250, timeoutMsg: 'the frame never found the server gone' }
    );
    const stored = await withSources<Record<string, unknown>>(app.browser, `async (s) => s.libraries.getLibrary(${JSON.stringify(udn)})`);
    expect(stored).toMatchObject({ lanAvailable: false, tailscaleAvailable: false });
  });
});

describe('offline downloads in the real web view', () => {
  let app: App;
  let home: string;
  let media: string;
  let server: Minidlna;
  let gate: MediaGate;
  const alsaOutput = () => join(home, 'alsa.raw');

  // The local player writes to a file instead of a sound card.
  function startWithFileSink(): Promise<App> {
    const conf = join(home, 'asound.conf');
    writeFileSync(conf, `pcm.!default { type file slave { pcm { type null } } file "${alsaOutput()}" format "raw" }\n`);
    return startApp({ home, env: { ALSA_CONFIG_PATH: conf } });
  }

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-offline-'));
    await makeAlbum(media);
    await makeAlbum(media, LONG_TITLE, ['Side A', 'Side B']);
    server = await startMinidlna(media, { port: await freePort() });
    gate = await startMediaGate('127.0.0.1', MEDIA_PORT, Number(new URL(server.url).port));
    home = makeHome();
    app = await startWithFileSink();
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => {
    await app?.stop();
    await gate?.close();
    await server?.stop();
    rmSync(media, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });

  /** Waits until the album page's offline toggle shows `state`. */
  async function toggleIn(state: string): Promise<void> {
    await app.browser.waitUntil(
      async () => (await app.browser.execute(() => document.querySelector<HTMLElement>('button[aria-label="Toggle Offline"]')?.dataset.state)) === state,
      { timeout: 10000, interval: 50, timeoutMsg: `the offline toggle never showed ${state}` }
    );
  }

  it('keeps albums offline from their pages through the queue, resumes after a kill and plays from disk with the server stopped', async () => {
    const udn = await udnOf(server);
    type Track = { trackId: string; sourceRef: string; title: string };
    type Album = { albumId: string; tracks: Track[] };
    const [record, second] = await withSources<Album[]>(
      app.browser,
      `async (s, d) => {
        const libraryId = ${JSON.stringify(udn)};
        s.libraries.addLibrary({ libraryId, UDN: libraryId, type: 'dlna', enabled: true, href: ${JSON.stringify(server.url)}, ip: '127.0.0.1', friendlyName: 'Test server' });
        await s.import.runImport({ libraryId });
        await s.reachability.checkAllLibraries();
        const albums = await d.db.libraryDb.albums.toArray();
        albums.sort((a, b) => a.title.length - b.title.length);
        return Promise.all(albums.map(async ({ albumId }) => ({ albumId, tracks: await d.queries.getAlbumTracks({ albumId }) })));
      }`
    );
    const { albumId, tracks } = record;
    expect(tracks.map((t) => t.title)).toEqual(['Opening', 'Middle', 'Closing']);
    expect(second.tracks.map((t) => t.title)).toEqual(['Side A', 'Side B']);
    const ids = tracks.map((t) => t.trackId);
    const allIds = [...ids, ...second.tracks.map((t) => t.trackId)];

    // The second track's body stops midway; the program is killed while it waits, another album queued behind.
    gate.hold(`/MediaItems/${tracks[1].sourceRef}`);
    await openRoute(app.browser, `/app/album/${albumId}`);
    await toggleIn('no');
    await shootScreen(app.browser, 'album-offline-no');
    await press(app.browser, 'Toggle Offline');
    await gate.held();
    await toggleIn('active');
    expect(await app.browser.execute(() => document.querySelector('[role="progressbar"]')?.textContent?.trim())).toBe('33%');
    await shootScreen(app.browser, 'album-offline-active');
    await openRoute(app.browser, `/app/album/${second.albumId}`);
    await toggleIn('no');
    await press(app.browser, 'Toggle Offline');
    await toggleIn('queue');
    await shootScreen(app.browser, 'album-offline-queue');
    await app.browser.waitUntil(
      () => app.browser.execute((id: string) => (localStorage.getItem('downloadQueue') ?? '').includes(id), second.albumId),
      { timeout: 10000, interval: 50, timeoutMsg: 'the queue was never stored' }
    );

    // The top bar leads to the downloads page, which shows each album's progress.
    await press(app.browser, 'Download in progress...');
    await waitForText(app.browser, '33%');
    const texts = await app.browser.execute(() => [...document.querySelectorAll('main li p, main li span')].map((e) => e.textContent));
    expect(texts).toEqual(['Record', 'Band', '33%', LONG_TITLE, 'Band', '0%']);
    const bars = await app.browser.execute(() => [...document.querySelectorAll('main progress')].map((e) => [e.getAttribute('value'), e.getAttribute('max')]));
    expect(bars).toEqual([
      ['33', '100'],
      ['0', '100']
    ]);
    await shootScreen(app.browser, 'downloads-queue');

    const tracksDir = join(app.dataDir, 'tracks');
    await killProgram(app);
    const left = readdirSync(tracksDir);
    expect(left).toContain(ids[0]);
    expect(left.filter((name) => name.startsWith(`.${ids[1]}.part-`))).toHaveLength(1);
    expect(left).not.toContain(ids[1]);
    const requestsBefore = gate.requests.length;

    // A new start resumes the queue by itself.
    app = await startWithFileSink();
    await waitForPage(app.browser);
    await app.browser.waitUntil(
      () => withSources<boolean>(app.browser, `async (s) => s.downloads.downloadQueue.length === 0 && (await s.downloads.isDownloaded({ itemId: ${JSON.stringify(second.albumId)} }))`),
      { timeout: 60000, interval: 250, timeoutMsg: 'the queue did not finish after the restart' }
    );
    expect(readdirSync(tracksDir).sort()).toEqual([...allIds].sort());
    for (const [i, id] of ids.entries()) expect(statSync(join(tracksDir, id)).size).toBe(statSync(join(media, 'Record', `0${i + 1}.flac`)).size);
    const rows = await withSources<string[]>(app.browser, `async (s, d) => (await d.db.libraryDb.downloads.toArray()).map((r) => r.type + ':' + r.itemId).sort()`);
    expect(rows).toEqual([`album:${albumId}`, `album:${second.albumId}`, ...allIds.map((id) => `track:${id}`)].sort());
    // The copied first track was skipped, not fetched again; the queue went on in its order.
    const fetchedAfter = gate.requests.slice(requestsBefore).filter((r) => r.startsWith('GET /MediaItems/'));
    expect(fetchedAfter).toEqual([tracks[1], tracks[2], ...second.tracks].map((t) => `GET /MediaItems/${t.sourceRef}`));

    await openRoute(app.browser, '/app/download');
    await waitForText(app.browser, 'Downloads');
    expect(await app.browser.execute(() => document.querySelector('main')?.innerText.trim())).toBe('Downloads');
    await shootScreen(app.browser, 'downloads-empty');

    // With the server gone, the album still plays from its page: from the copies on disk.
    await gate.close();
    await server.stop();
    const hrefs = await withSources<{ available: boolean; hrefs: string[] }>(
      app.browser,
      `async (s) => {
        await s.reachability.checkAllLibraries();
        await s.reachability.checkAllLibraries();
        const tracks = ${JSON.stringify(tracks)};
        return {
          available: s.reachability.isLibraryAvailable(${JSON.stringify(udn)}),
          hrefs: await Promise.all(tracks.map(async (t) => (await s.reachability.resolveHref(t)).href))
        };
      }`
    );
    expect(hrefs).toEqual({ available: false, hrefs: ids.map((id) => `file://${join(tracksDir, id)}`) });
    await openRoute(app.browser, `/app/album/${albumId}`);
    await toggleIn('yes');
    await shootScreen(app.browser, 'album-offline-yes');
    const play = await app.browser.$('[aria-label="Album actions"] button[aria-label="Play"]');
    await play.waitForEnabled({ timeout: 10000, timeoutMsg: 'Play stayed disabled' });
    await play.click();
    await app.browser.waitUntil(() => existsSync(alsaOutput()) && statSync(alsaOutput()).size > 0, {
      timeout: 15000,
      timeoutMsg: 'the player wrote no sound'
    });
    const playlist = await invokeInPage<{ tracks: { url: string; id: string }[] }>(app.browser, 'get_playlist');
    expect(playlist.ok && playlist.value.tracks.map((t) => [t.id, t.url])).toEqual(ids.map((id) => [id, join(tracksDir, id)]));
  });
});
