// A new user's road through the program, in the real window: the empty screens of a first start,
// the welcome page, a media server found by the network scan (minidlna on loopback, inside the
// run's namespace), a folder library added through the native chooser and imported, the library
// screens, playing an album with the frame's keys, likes, listen-later and an album of the server
// kept offline, settings, and the libraries pages. The folder holds awkward tags (markup, quotes,
// right-to-left and very long titles).
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { MP3_CBR, makeAudio } from '../../ui/sources/testing/fixtures';
import { startApp, waitForPage, type App } from './harness';
import { fileSink } from './playbackPage';
import { SERVER_ALBUMS, makeScreensLibrary, makeServerLibrary } from './screensLibrary';
import { pickPath } from './nativeDialogs';
import { altKey, bodyText, openRoute, press, waitForText } from './screens';
import { currentPath, screenshots, waitForCount, waitForIdle, waitForPath, withScreens } from './screensPage';

let app: App;
let browser: WebdriverIO.Browser;
let media: string;
let sound: string;
let server: Minidlna;

export const AWKWARD = [
  '<img src=x onerror="window.__pwned=1">',
  "Rock 'n' Roll \"Live\" & <More>",
  'موسيقى الليل',
  'Ωmega — Ünïcödé 東京 🎵',
  'An Extremely Long Title That Goes On And On Without Any Sign Of Stopping Anytime Soon At All'
];

async function makeAwkwardAlbum(root: string): Promise<void> {
  const folder = join(root, 'Ünïcödé Artist', 'Strange Titles');
  mkdirSync(folder, { recursive: true });
  await Promise.all(
    AWKWARD.map((title, i) =>
      makeAudio(join(folder, `${i + 1}.mp3`), {
        seconds: 1,
        rate: 22050,
        channels: 1,
        codec: MP3_CBR,
        tags: { title, artist: 'Ünïcödé Artist', album_artist: 'Ünïcödé Artist', album: 'Strange <b>Titles</b>', track: `${i + 1}/${AWKWARD.length}`, date: 2020 }
      })
    )
  );
}

const queueTitles = () => withScreens<string[]>(browser, `async (s) => s.player.playerStore.queue.map((e) => e.title)`);
const albumIdOf = (title: string) =>
  withScreens<string>(browser, `async (s, l, d) => (await d.db.libraryDb.albums.filter((a) => a.title === ${JSON.stringify(title)}).first())?.albumId ?? ''`);

// One track long enough to seek in.
async function makeLongSingle(root: string): Promise<void> {
  const folder = join(root, 'Aurora Fields', '2022 Drift');
  mkdirSync(folder, { recursive: true });
  const tags = { title: 'Drift', artist: 'Aurora Fields', album_artist: 'Aurora Fields', album: 'Drift', track: '1/1', date: 2022 };
  await makeAudio(join(folder, '01.mp3'), { seconds: 45, rate: 22050, channels: 1, codec: MP3_CBR, tags });
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-road-'));
  const music = join(media, 'Music');
  await Promise.all([makeScreensLibrary(music), makeAwkwardAlbum(music), makeLongSingle(music), makeServerLibrary(join(media, 'served'))]);
  // Every media server is reached on port 8200.
  server = await startMinidlna(join(media, 'served'), { port: 8200 });
  const sink = fileSink(media, 'sound');
  sound = sink.output;
  app = await startApp({ env: { ALSA_CONFIG_PATH: sink.config } });
  browser = app.browser;
  await waitForPage(browser);
  await browser.setWindowSize(1280, 900);
}, 180000);

afterAll(async () => {
  await app?.stop();
  await server?.stop();
  rmSync(media, { recursive: true, force: true });
});

// What the player store holds, for a failure's message.
const playerNow = () =>
  withScreens<string>(
    browser,
    `async (s) => JSON.stringify({ RelTime: s.player.playerStore.state.RelTime, TrackDuration: s.player.playerStore.state.TrackDuration, playing: s.player.playerStore.isPlaying(), title: s.player.playerStore.currentEntry()?.title })`
  );
const currentTrack = () => withScreens<number>(browser, `async (s) => s.player.playerStore.state.currentTrack`);
const volume = () => withScreens<number>(browser, `async (s) => s.player.playerStore.state.volume`);
const elapsed = () =>
  withScreens<number>(browser, `async (s) => s.player.playerStore.state.RelTime.split(':').reduce((total, part) => total * 60 + Number(part), 0)`);

describe("a new user's road", () => {
  it('shows the empty screens of a first start, with the search box ready', async () => {
    for (const [path, text] of [
      ['/app/queue', 'Playlist is empty.'],
      ['/app/history', 'No listening history yet.'],
      ['/app/browse/listen-later', 'Nothing saved for later.'],
      ['/app/libraries', 'No local folders added.'],
      ['/app/download', 'Downloads']
    ]) {
      await openRoute(browser, path);
      await waitForText(browser, text);
      await screenshots(browser, `road-empty-${path.split('/').pop()}`);
    }
    await browser.$('input[aria-label="Search"]').then((box) => box.waitForEnabled({ timeout: 15000 }));
  });

  it('starts on the welcome page, finds the media server by the scan and imports it', async () => {
    await browser.execute(() => {
      const a = document.createElement('a');
      a.href = '/';
      document.body.append(a);
      a.click();
      a.remove();
    });
    await waitForPath(browser, '/app/welcome/desktop');
    await waitForText(browser, 'Hello, Collector');
    await screenshots(browser, 'road-welcome');
    await press(browser, 'Scan Network');
    await waitForText(browser, 'Discovering network libraries');
    await waitForText(browser, /: 1/);
    await screenshots(browser, 'road-scan-found');
    await press(browser, 'Go to Libraries to import them');
    await waitForText(browser, 'Zelvic Test Server');
    await screenshots(browser, 'road-libraries-server');
    await press(browser, 'Zelvic Test Server');
    await waitForText(browser, 'Load content from this library.');
    await press(browser, 'Import');
    await waitForText(browser, 'Last imported: ', 60000);
  });

  it('adds a folder library through the chooser', async () => {
    await openRoute(browser, '/app/welcome/desktop');
    await press(browser, 'Add Folder');
    await waitForPath(browser, '/app/library/new/files');
    await press(browser, 'Browse');
    pickPath('Select Music Folder', join(media, 'Music'));
    const field = (label: string) => browser.execute((label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)?.value, label);
    await browser.waitUntil(async () => (await field('Music Folder')) === join(media, 'Music'), { timeout: 15000, timeoutMsg: 'the chooser never gave the folder' });
    expect(await field('Library Name')).toBe('Music');
    await press(browser, 'Add & Import');
    await waitForText(browser, /albums|Working\.\.\./);
    await screenshots(browser, 'road-importing');
    await waitForText(browser, 'Library Added Successfully!', 120000);
    await screenshots(browser, 'road-added');
  });

  it('browses home, browse, a category, an album and its artist', async () => {
    await press(browser, 'Go Home');
    await waitForPath(browser, '/app');
    await waitForCount(browser, '[data-album-card]', 6);
    await waitForIdle(browser);
    await screenshots(browser, 'road-home');
    await openRoute(browser, '/app/browse');
    await waitForText(browser, 'Missing ReleaseType');
    await waitForIdle(browser);
    await screenshots(browser, 'road-browse');
    await press(browser, 'Incomplete LPs');
    await waitForIdle(browser);
    await screenshots(browser, 'road-category');

    const id = await albumIdOf('Strange <b>Titles</b>');
    await openRoute(browser, `/app/album/${id}`);
    await waitForCount(browser, '[data-track-id]', AWKWARD.length);
    await waitForIdle(browser);
    const shown = await bodyText(browser);
    for (const title of AWKWARD) expect(shown).toContain(title);
    expect(await browser.execute(() => (window as unknown as { __pwned?: number }).__pwned ?? 0)).toBe(0);
    await screenshots(browser, 'road-album-awkward');
    const artist = await browser.execute(() => document.querySelector('main h1 + p a')!.getAttribute('href')!);
    await openRoute(browser, artist);
    await waitForCount(browser, '[data-album-card]', 1);
    await screenshots(browser, 'road-artist');
  });

  it('searches from the box', async () => {
    const box = await browser.$('input[aria-label="Search"]');
    await box.waitForEnabled({ timeout: 15000 });
    await box.click();
    await screenshots(browser, 'road-suggestions');
    await browser.keys(['h', 'a', 'r', 'b']);
    await waitForPath(browser, '/app/search?q=harb');
    await waitForText(browser, 'Search results');
    await screenshots(browser, 'road-search');
  });

  it('plays an album, skips, seeks and changes the volume with the keys', async () => {
    const id = await albumIdOf('Northern Lights');
    await openRoute(browser, `/app/album/${id}`);
    await waitForCount(browser, '[data-track-id]', 12);
    await press(browser, 'Play', '[role="toolbar"]');
    await browser.waitUntil(async () => (await queueTitles()).length === 12, { timeout: 10000 });
    await browser.waitUntil(async () => existsSync(sound) && statSync(sound).size > 0, { timeout: 10000 });
    await screenshots(browser, 'road-album-playing');
    await press(browser, 'Next track');
    await browser.waitUntil(async () => (await currentTrack()) >= 1, { timeout: 10000 });
    await altKey(browser, '-');
    await browser.waitUntil(async () => (await volume()) === 98, { timeout: 10000 });
    await screenshots(browser, 'road-volume');
    await altKey(browser, '=');
    await browser.waitUntil(async () => (await volume()) === 100, { timeout: 10000 });

    await openRoute(browser, '/app/queue');
    await waitForText(browser, 'Northern Lights D1 Track 1');
    await screenshots(browser, 'road-queue');
    await openRoute(browser, `/app/album/${id}`);
    // The same album plays already: the cover is watched only once Play has replaced that queue,
    // which takes the current entry away for a moment.
    await withScreens(browser, `async (s) => { window.__queueBefore = s.player.playerStore.queue; return true; }`);
    await press(browser, 'Play', '[role="toolbar"]');
    await browser.waitUntil(async () => withScreens<boolean>(browser, `async (s) => s.player.playerStore.queue !== window.__queueBefore && !!s.player.playerStore.currentEntry()`), {
      timeout: 10000,
      timeoutMsg: 'Play never replaced the queue'
    });
    await openRoute(browser, '/app/player');
    await waitForText(browser, 'Northern Lights');
    await screenshots(browser, 'road-player');
    // From one track of the album to the next, the cover stays where it is.
    await browser.waitUntil(async () => browser.execute(() => !!document.querySelector('[data-player-page] .aspect-square > *')), { timeout: 10000 });
    const at = await currentTrack();
    await browser.execute(() => {
      const box = document.querySelector('[data-player-page] .aspect-square')!;
      const w = window as unknown as { __coverGone: number };
      w.__coverGone = 0;
      new MutationObserver(() => (w.__coverGone += box.firstElementChild ? 0 : 1)).observe(box, { childList: true });
    });
    await browser.waitUntil(async () => (await currentTrack()) > at, { timeout: 15000, timeoutMsg: 'the next track never came' });
    expect(await browser.execute(() => (window as unknown as { __coverGone: number }).__coverGone)).toBe(0);

    await openRoute(browser, `/app/album/${await albumIdOf('Drift')}`);
    await waitForCount(browser, '[data-track-id]', 1);
    await press(browser, 'Play', '[role="toolbar"]');
    await openRoute(browser, '/app/player');
    await waitForText(browser, 'Drift');
    const drifting = `async (s) => s.player.playerStore.isPlaying() && s.player.playerStore.currentEntry()?.title === 'Drift'`;
    await browser.waitUntil(async () => (await withScreens<boolean>(browser, drifting)) === true, { timeout: 10000 });
    // Ten seconds on lands at start + 10 or + 11; a second later the seek throttle's window is over.
    const start = await elapsed();
    const focused = await browser.execute(() => document.activeElement?.outerHTML.slice(0, 160) ?? 'nothing');
    await browser.keys(['ArrowRight']);
    await browser
      .waitUntil(async () => (await elapsed()) >= start + 12, { timeout: 8000 })
      .catch(async () => {
        throw new Error(`ArrowRight never moved the track on from ${start} s (focus on ${focused}); the player now: ${await playerNow()}`);
      });
    await screenshots(browser, 'road-player-seeked');
    const before = await elapsed();
    await browser.$('[data-player-page] button[title="Seek backward 10s"]').then((button) => button.click());
    await browser.waitUntil(async () => (await elapsed()) < before - 5, { timeout: 8000, timeoutMsg: 'Seek backward 10s never moved the track back' });
    await openRoute(browser, '/app/history');
    await screenshots(browser, 'road-history');
  });

  it('likes, saves for later and keeps an album of the server offline', async () => {
    const id = await albumIdOf('Tidewater');
    await openRoute(browser, `/app/album/${id}`);
    await waitForCount(browser, '[data-track-id]', 10);
    await press(browser, 'Toggle Like', '[role="toolbar"]');
    await browser.execute(() => document.querySelector<HTMLButtonElement>('main [data-track-id] button[aria-label="Add to Listen Later"]')!.click());
    const remote = await albumIdOf(SERVER_ALBUMS[0]);
    await openRoute(browser, `/app/album/${remote}`);
    await waitForCount(browser, '[data-track-id]', 7);
    await browser.waitUntil(async () => browser.execute(() => !document.querySelector<HTMLButtonElement>('button[aria-label="Toggle Offline"]')?.disabled), { timeout: 15000 });
    await press(browser, 'Toggle Offline');
    await openRoute(browser, '/app/download');
    await screenshots(browser, 'road-downloads');
    await browser.waitUntil(
      async () => (await withScreens<boolean>(browser, `async (s, l) => l.downloads.isDownloaded({ itemId: ${JSON.stringify(remote)}, type: 'album' })`)) === true,
      { timeout: 60000, timeoutMsg: 'the album was never kept offline' }
    );
    await openRoute(browser, `/app/album/${remote}`);
    await waitForIdle(browser);
    await screenshots(browser, 'road-album-offline');
    await openRoute(browser, '/app/browse/liked');
    await waitForCount(browser, '[data-album-card]', 1);
    await screenshots(browser, 'road-liked');
    await openRoute(browser, '/app/browse/listen-later');
    await waitForCount(browser, '[data-track-id]', 1);
    await screenshots(browser, 'road-listen-later');
  });

  it('changes settings', async () => {
    await openRoute(browser, '/app/settings');
    await waitForText(browser, 'Audio Output');
    await screenshots(browser, 'road-settings');
    await browser.execute(() => {
      const select = document.querySelector<HTMLSelectElement>('main select')!;
      select.value = 'it';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitForText(browser, 'Sfoglia');
    await screenshots(browser, 'road-settings-it');
    await openRoute(browser, '/app');
    await screenshots(browser, 'road-home-it');
    await openRoute(browser, '/app/settings');
    await browser.execute(() => {
      const select = document.querySelector<HTMLSelectElement>('main select')!;
      select.value = 'en';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await waitForText(browser, 'Browse');
  });

  it('visits the libraries pages and the backup page', async () => {
    await openRoute(browser, '/app/libraries');
    await waitForText(browser, 'Local Folders');
    await waitForIdle(browser);
    await screenshots(browser, 'road-libraries');
    await press(browser, 'Music');
    await waitForText(browser, 'Last imported: ');
    await screenshots(browser, 'road-library');
    await openRoute(browser, '/app/libraries/manage');
    await screenshots(browser, 'road-manage');
    await openRoute(browser, '/app/library/new/dlna');
    await screenshots(browser, 'road-add-dlna');
    await openRoute(browser, '/app/welcome/ssdp');
    await screenshots(browser, 'road-ssdp');
    const id = await albumIdOf('Solstice');
    await openRoute(browser, `/app/musicbrainz/${id}`);
    await screenshots(browser, 'road-musicbrainz');
    expect(await currentPath(browser)).toBe(`/app/musicbrainz/${id}`);
  });
});
