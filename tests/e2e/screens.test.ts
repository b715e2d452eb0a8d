// The library screens in the real web view, over a folder library of a few hundred generated
// tracks and a minidlna media server (started by the test on loopback, inside the run's network
// namespace) imported through the real import: home, album, artist, browse with its categories,
// liked and listen-later pages, and search while the server runs and once it is stopped.
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { MP3_CBR, makeAudio } from '../../ui/sources/testing/fixtures';
import { startApp, waitForPage, type App } from './harness';
import { fileSink, readSamples } from './playbackPage';
import { ALBUMS, SERVER_ALBUMS, makeScreensLibrary, makeServerLibrary } from './screensLibrary';
import { openRoute as follow, press, shotsDir, waitForText } from './screens';
import { screenshots, scrollToEnd, texts, waitForCount, waitForIdle, waitForPath, withScreens } from './screensPage';

const CARD = '[data-album-card]';
const ROW = '[data-track-id]';

let app: App;
let media: string;
let sound: string;
let server: Minidlna;
let serverId: string;
let browser: WebdriverIO.Browser;

async function albumId(title: string): Promise<string> {
  const id = await withScreens<string>(browser, `async (s, l, d) => (await d.db.libraryDb.albums.filter((a) => a.title === ${JSON.stringify(title)}).first())?.albumId ?? ''`);
  if (!id) throw new Error(`no album ${title}`);
  return id;
}

const queue = () => withScreens<string[]>(browser, `async (s) => s.player.playerStore.queue.map((e) => e.title)`);

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-screens-'));
  await Promise.all([makeScreensLibrary(join(media, 'music')), makeServerLibrary(join(media, 'served'))]);
  // Every media server is reached on port 8200.
  server = await startMinidlna(join(media, 'served'), { port: 8200 });
  serverId = /<UDN>([^<]+)<\/UDN>/.exec(await (await fetch(server.url)).text())![1];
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

describe('library screens before anything is kept', () => {
  it('show their empty states', async () => {
    await follow(browser, '/app/browse/listen-later');
    await waitForText(browser, 'Nothing saved for later.');
    await screenshots(browser, 'listen-later-empty');
    await follow(browser, '/app/browse/recommended');
    await waitForText(browser, 'No recommendations yet.');
    await screenshots(browser, 'recommended-empty');
    await follow(browser, '/app/search?q=harbour');
    await waitForText(browser, 'Nothing has been found :/');
    await screenshots(browser, 'search-empty');
    await follow(browser, '/app/browse/liked');
    await waitForText(browser, 'Liked Albums');
    await screenshots(browser, 'liked-empty');
    await follow(browser, '/app/browse/missing-mbid');
    await waitForText(browser, 'Missing MusicBrainz ID');
    await waitForIdle(browser);
    await screenshots(browser, 'category-empty');
    await follow(browser, '/app/artist/nobody');
    await waitForText(browser, 'No albums found for this artist.');
    await screenshots(browser, 'artist-empty');
    await follow(browser, '/app/album/album-nope');
    await waitForText(browser, 'Album not found: album-nope');
    await waitForText(browser, 'Page not found.');
  });

  it('home sends a new installation to the welcome screen', async () => {
    await follow(browser, '/app/browse/liked');
    await browser.execute(() => {
      const a = document.createElement('a');
      a.href = '/app';
      document.body.append(a);
      a.click();
      a.remove();
    });
    await browser.waitUntil(async () => (await browser.execute(() => location.pathname)).startsWith('/app/welcome'), { timeout: 15000 });
  });
});

describe('library screens over an imported folder library', () => {
  beforeAll(async () => {
    const root = join(media, 'music');
    const outcome = await withScreens<{ errors: unknown[]; albums: number }>(
      browser,
      `async (s, l, d) => {
        await l.scan.allowFolder({ path: ${JSON.stringify(root)} });
        l.libraries.addLibrary({ libraryId: 'filesystem-screens', type: 'filesystem', rootPath: ${JSON.stringify(root)}, friendlyName: 'Music', enabled: true, pathAvailable: true });
        await l.import.runImport({ libraryId: 'filesystem-screens' });
        const errors = [...l.import.getImportState().importErrors];
        l.libraries.addLibrary({ libraryId: ${JSON.stringify(serverId)}, UDN: ${JSON.stringify(serverId)}, type: 'dlna', href: ${JSON.stringify(server.url)}, ip: '127.0.0.1', friendlyName: 'Test server', enabled: true });
        await l.import.runImport({ libraryId: ${JSON.stringify(serverId)} });
        errors.push(...l.import.getImportState().importErrors);
        await l.reachability.checkAllLibraries();
        return { errors, albums: await d.db.libraryDb.albums.count(), available: l.reachability.isLibraryAvailable(${JSON.stringify(serverId)}) };
      }`
    );
    expect(outcome).toEqual({ errors: [], albums: ALBUMS.length + 1 + SERVER_ALBUMS.length, available: true });
  }, 180000);

  it('home shows six albums and Refresh draws others', async () => {
    await follow(browser, '/app');
    await waitForCount(browser, CARD, 6);
    await waitForText(browser, 'Latest Random Picks');
    const first = await browser.execute((card: string) => [...document.querySelectorAll(`main ${card}`)].map((e) => e.getAttribute('data-album-card')), CARD);
    expect(new Set(first).size).toBe(6);
    await screenshots(browser, 'home');
    await press(browser, 'Refresh');
    await browser.waitUntil(
      async () => {
        const now = await browser.execute((card: string) => [...document.querySelectorAll(`main ${card}`)].map((e) => e.getAttribute('data-album-card')), CARD);
        return now.length === 6 && now.join() !== first.join();
      },
      { timeout: 15000, timeoutMsg: 'Refresh drew the same albums' }
    );
  });

  it('an album page lists its tracks in disc and track order with its byline, plays, enqueues, likes and unlikes', async () => {
    const id = await albumId('Northern Lights');
    await follow(browser, `/app/album/${id}`);
    await waitForCount(browser, ROW, 12);
    const titles = await texts(browser, `${ROW} p.truncate.font-medium`);
    expect(titles).toEqual([1, 2].flatMap((disc) => [1, 2, 3, 4, 5, 6].map((no) => `Northern Lights D${disc} Track ${no}`)));
    const byline = (await texts(browser, 'h1 + p'))[0].split('•').map((part) => part.trim());
    expect(byline).toEqual(['Aurora Fields', '2015', '12 tracks', '0 min', 'FLAC']);

    await waitForIdle(browser);
    await screenshots(browser, 'album');
    await press(browser, 'Play', '[role="toolbar"]');
    await browser.waitUntil(async () => (await queue()).length === 12, { timeout: 10000 });
    expect((await queue())[0]).toBe('Northern Lights D1 Track 1');
    await browser.waitUntil(async () => existsSync(sound) && statSync(sound).size > 0, { timeout: 10000, timeoutMsg: 'nothing was played' });
    await press(browser, 'Enqueue', '[role="toolbar"]');
    await browser.waitUntil(async () => (await queue()).length === 24, { timeout: 10000 });

    await press(browser, 'Toggle Like', '[role="toolbar"]');
    await browser.waitUntil(async () => (await withScreens<boolean>(browser, `async (s) => s.likes.isLiked({ itemId: ${JSON.stringify(id)}, type: 'album' })`)) === true);
    await press(browser, 'Toggle Like', '[role="toolbar"]');
    await browser.waitUntil(async () => (await withScreens<boolean>(browser, `async (s) => s.likes.isLiked({ itemId: ${JSON.stringify(id)}, type: 'album' })`)) === false);
  });

  it('the artist page lists the albums of its album artist by year', async () => {
    const id = await albumId('Tidewater');
    await follow(browser, `/app/album/${id}`);
    await waitForText(browser, 'Brass Harbour');
    const artist = await browser.execute(() => document.querySelector('main h1 + p a')!.getAttribute('href')!);
    await follow(browser, artist);
    await waitForCount(browser, CARD, 6);
    expect(await texts(browser, `${CARD} a.line-clamp-2`)).toEqual(['Tidewater', 'Gull', 'Pier', 'Lantern Row', 'Rope', 'Anchor']);
    await screenshots(browser, 'artist');
  });

  it('liked and listen-later pages show what was liked and saved', async () => {
    const ids = await Promise.all(['Solstice', 'Tidewater', 'Vale Harbour'].map(albumId));
    await withScreens(browser, `async (s) => { for (const itemId of ${JSON.stringify(ids)}) await s.likes.toggleLike({ itemId, type: 'album' }); return true; }`);
    await follow(browser, '/app/browse/liked');
    await waitForCount(browser, CARD, 3);
    expect(await texts(browser, `${CARD} a.line-clamp-2`)).toEqual(['Vale Harbour', 'Tidewater', 'Solstice']);
    await screenshots(browser, 'liked');

    // Saved from a track row of an album page.
    await follow(browser, `/app/album/${ids[0]}`);
    await waitForCount(browser, ROW, 9);
    await browser.execute(() => {
      const rows = document.querySelectorAll('main [data-track-id]');
      for (const i of [2, 0]) rows[i].querySelector<HTMLButtonElement>('button[aria-label="Add to Listen Later"]')!.click();
    });
    await browser.waitUntil(async () => (await withScreens<number>(browser, `async (s, l, d) => d.db.libraryDb.playlistTracks.count()`)) === 2);
    await follow(browser, '/app/browse/listen-later');
    await waitForCount(browser, ROW, 2);
    expect(await texts(browser, `${ROW} p.truncate.font-medium`)).toEqual(['Solstice Track 3', 'Solstice Track 1']);
    await screenshots(browser, 'listen-later');
  });

  describe('album lists of the browse tiles', () => {
    /**
     * Each list as its definition gives it, read from every album in the page: the lists the
     * screens draw a page at a time must come out the same, none repeated and none left out.
     */
    const lists = () =>
      withScreens<Record<string, string[]>>(
        browser,
        `async (s, l, d) => {
          const db = d.db.libraryDb;
          const albums = (await db.albums.toArray()).sort((a, b) => (a.albumId < b.albumId ? -1 : 1));
          const present = new Set(albums.map((a) => a.albumId));
          const type = (a) => a.mainReleaseType ?? '';
          const ids = (list) => list.map((a) => a.albumId);
          const newest = (rows, field) => [...rows].sort((a, b) => (a[field] > b[field] ? -1 : a[field] < b[field] ? 1 : a.albumId > b.albumId ? -1 : 1));
          const downloads = (await db.downloads.toArray()).filter((r) => r.type === 'album').sort((a, b) => (a.offlineAt > b.offlineAt ? -1 : 1));
          const likes = (await db.likes.toArray()).filter((r) => r.type === 'album').sort((a, b) => b.id - a.id);
          return {
            offline: downloads.map((r) => r.itemId).filter((id) => present.has(id)),
            liked: likes.map((r) => r.itemId).filter((id) => present.has(id)),
            'missing-mbid': ids(albums.filter((a) => a.musicbrainz?.status === 'none')),
            'incomplete-lps': ids(albums.filter((a) => type(a) === 'album' && (a.tracks ?? 0) <= 5)),
            'missing-release-type': ids(albums.filter((a) => !['album', 'ep', 'single'].includes(type(a)) && a.tracks > 0).sort((a, b) => (type(a) < type(b) ? -1 : type(a) > type(b) ? 1 : 0))),
            lps: ids(albums.filter((a) => type(a) === 'album' && a.tracks > 0)),
            eps: ids(newest(albums.filter((a) => ['ep', 'single'].includes(type(a)) && a.tracks > 0), 'updateDate'))
          };
        }`
      );

    beforeAll(async () => {
      // Kept offline: 24 albums of the folder library, one second apart.
      await withScreens(
        browser,
        `async (s, l, d) => {
          const db = d.db.libraryDb;
          const ids = (await db.albums.where('libraryId').equals('filesystem-screens').primaryKeys()).sort().slice(0, 24);
          await db.downloads.bulkPut(ids.map((itemId, i) => ({ itemId, type: 'album', offlineAt: new Date(Date.now() - i * 1000).toISOString() })));
          return true;
        }`
      );
    });

    it.each([
      ['/app/browse/offline', 'Offline', 'Offline Albums'],
      ['/app/browse/liked', 'Liked', 'Liked Albums'],
      ['/app/browse/missing-mbid', 'Missing MB tags', 'Missing MusicBrainz ID'],
      ['/app/browse/incomplete-lps', 'Incomplete LPs', 'Incomplete LPs'],
      ['/app/browse/missing-release-type', 'Missing ReleaseType', 'Missing Release Type'],
      // No tile leads to these two.
      ['/app/browse/lps', null, 'LPs'],
      ['/app/browse/eps', null, 'EPs/Singles']
    ])('%s (its browse tile: %s) shows every album of its list once, in order, paged as the list scrolls', async (path, tile, title) => {
      const expected = (await lists())[path.split('/').pop()!];
      // Liked albums are read at once; every other list pages by 20.
      if (tile !== 'Liked' && path !== '/app/browse/eps') expect(expected.length).toBeGreaterThan(20);
      if (tile) {
        await follow(browser, '/app/browse');
        await waitForText(browser, 'Missing ReleaseType');
        await press(browser, tile);
      } else {
        await follow(browser, path);
      }
      await waitForPath(browser, path);
      await waitForText(browser, title);
      const shown = await scrollToEnd(browser, CARD, expected.length);
      await waitForIdle(browser);
      expect(shown).toEqual(expected);
      // Back at the top the list starts with the same cards.
      await browser.execute(() => document.querySelector('main')!.scrollTo({ top: 0, behavior: 'instant' }));
      const top = expected.slice(0, 20);
      await browser.waitUntil(
        async () => (await browser.execute((card: string) => [...document.querySelectorAll(`main ${card}`)].map((e) => e.getAttribute('data-album-card')), CARD)).slice(0, top.length).join() === top.join(),
        { timeout: 15000, timeoutMsg: 'the top of the list came back with other cards' }
      );
      if (path.endsWith('missing-mbid')) await screenshots(browser, 'category-missing-mbid');
    });
  });

  it('the browse page shows the albums and tracks played last', async () => {
    // The album played above is in the history; after it, plays as the history records them:
    // one album played twice, a track played twice.
    const played = ['Solstice', 'Tidewater', 'Solstice', 'Vale Harbour'];
    await withScreens(
      browser,
      `async (s, l, d) => {
        const store = s.player.playerStore;
        if (store.isPlaying()) await store.togglePlay();
        const db = d.db.libraryDb;
        let at = Date.now();
        for (const title of ${JSON.stringify(played)}) {
          const album = await db.albums.filter((a) => a.title === title).first();
          const [track] = await d.queries.getAlbumTracks({ albumId: album.albumId });
          await db.playbackHistory.add({ trackId: track.trackId, albumId: album.albumId, timestamp: at += 1000, playbackDuration: 1, playbackPercentage: 100 });
        }
        return true;
      }`
    );
    await follow(browser, '/app/browse');
    await waitForText(browser, 'Recent Tracks');
    await waitForIdle(browser);
    expect(await texts(browser, `${CARD} a.line-clamp-2`)).toEqual(['Vale Harbour', 'Solstice', 'Tidewater', 'Northern Lights']);
    const recent = await texts(browser, `${ROW} p.truncate.font-medium`);
    expect(recent.slice(0, 4)).toEqual(['Vale Harbour Track 1', 'Solstice Track 1', 'Tidewater Track 1', 'Solstice Track 1']);
    expect(recent[4]).toMatch(/^Northern Lights D\d Track \d$/);
    await screenshots(browser, 'browse');
  });

  it('an album read in the fast pass only is read in full when its page opens', async () => {
    const folder = join(media, 'fast', 'Quick Album');
    mkdirSync(folder, { recursive: true });
    await Promise.all(
      [1, 2, 3, 4].map((no) =>
        makeAudio(join(folder, `${no}.mp3`), { seconds: 1, rate: 22050, channels: 1, codec: MP3_CBR, tags: { title: `Quick ${no}`, artist: 'Sprinter', album: 'Quick Album', track: `${no}/4` } })
      )
    );
    const id = await withScreens<string>(
      browser,
      `async (s, l, d) => {
        const root = ${JSON.stringify(join(media, 'fast'))};
        await l.scan.allowFolder({ path: root });
        l.libraries.addLibrary({ libraryId: 'filesystem-fast', type: 'filesystem', rootPath: root, enabled: true, pathAvailable: true });
        await l.import.runImport({ libraryId: 'filesystem-fast', fastOnly: true });
        return (await d.db.libraryDb.albums.where('libraryId').equals('filesystem-fast').first()).albumId;
      }`
    );
    const stored = () => withScreens<{ synced: number; tracks: number }>(browser, `async (s, l, d) => d.db.libraryDb.albums.get(${JSON.stringify(id)})`);
    expect(await stored()).toMatchObject({ synced: 1, tracks: 1 });
    await follow(browser, `/app/album/${id}`);
    await waitForCount(browser, ROW, 4);
    expect(await texts(browser, `${ROW} p.truncate.font-medium`)).toEqual(['Quick 1', 'Quick 2', 'Quick 3', 'Quick 4']);
    expect(await stored()).toMatchObject({ synced: 2, tracks: 4 });
  });

  it.each([
    ['a misspelt word', 'Solsitce', (title: string) => title.startsWith('Solstice')],
    ['a prefix', 'glac', (title: string) => title.startsWith('Glacier')],
    ['two words', 'tidewater anchor', (title: string) => title.startsWith('Tidewater') || title.startsWith('Anchor')]
  ])('search for %s lists the right tracks', async (_label, query, matches) => {
    await follow(browser, `/app/search?q=${encodeURIComponent(query)}`);
    await waitForText(browser, 'Search results');
    const titles = await texts(browser, `${ROW} p.truncate.font-medium`);
    expect(titles.length).toBeGreaterThan(0);
    expect(titles.every(matches)).toBe(true);
    if (query === 'tidewater anchor') {
      expect(titles.some((t) => t.startsWith('Anchor'))).toBe(true);
      await screenshots(browser, 'search');
    }
  });

  it('the search box leads to the results', async () => {
    await follow(browser, '/app');
    const box = await browser.$('input[aria-label="Search"]');
    await box.waitForEnabled({ timeout: 15000 });
    await box.click();
    await box.setValue('quarry');
    await waitForPath(browser, '/app/search?q=quarry');
    await waitForText(browser, 'Search results');
    const titles = await texts(browser, `${ROW} p.truncate.font-medium`);
    expect(titles).toHaveLength(20);
  });

  it('with the media server stopped, its results are hidden and counted, and Show hidden lists them', async () => {
    const remote = (titles: string[]) => titles.filter((t) => t.startsWith('Remote')).length;
    await follow(browser, '/app/search?q=harbour');
    await waitForText(browser, 'Search results');
    expect(remote(await texts(browser, `${ROW} p.truncate.font-medium`))).toBe(7);

    await server.stop();
    const available = await withScreens<boolean>(
      browser,
      `async (s, l) => { await l.reachability.checkAllLibraries(); await l.reachability.checkAllLibraries(); return l.reachability.isLibraryAvailable(${JSON.stringify(serverId)}); }`
    );
    expect(available).toBe(false);
    await waitForText(browser, 'Show hidden (7)');
    expect(remote(await texts(browser, `${ROW} p.truncate.font-medium`))).toBe(0);
    await screenshots(browser, 'search-hidden');
    await press(browser, 'Show hidden (7)');
    await browser.waitUntil(async () => remote(await texts(browser, `${ROW} p.truncate.font-medium`)) === 7, { timeout: 10000 });
    const disabled = await browser.execute(() =>
      [...document.querySelectorAll('main [data-track-id]')]
        .filter((row) => row.textContent!.includes('Remote'))
        .map((row) => row.querySelector<HTMLButtonElement>('button[aria-label="Play"]')!.disabled)
    );
    expect(disabled).toEqual(Array(7).fill(true));

    await withScreens(browser, `async (s) => { s.connectivity.connectivity.override = undefined; return true; }`);
    await follow(browser, '/app/search?q=remote');
    await waitForText(browser, 'Some libraries are unreachable');
    await waitForText(browser, 'Show remote content');
    await screenshots(browser, 'search-unreachable');
  });

  it('Play and Enqueue on a card of an unreachable album that is not kept offline leave the queue and the sound as they were', async () => {
    await withScreens(browser, `async (s) => { if (s.player.playerStore.isPlaying()) await s.player.playerStore.togglePlay(); return true; }`);
    const before = { queue: await queue(), samples: readSamples(sound).length };
    const id = await albumId(SERVER_ALBUMS[0]);
    await follow(browser, `/app/album/${id}`);
    await waitForText(browser, 'Library is offline');
    expect(await browser.execute(() => document.querySelector<HTMLButtonElement>('main [role="toolbar"] button[aria-label="Play"]')!.disabled)).toBe(true);
    await screenshots(browser, 'album-offline');
    const artist = await browser.execute(() => document.querySelector('main h1 + p a')!.getAttribute('href')!);
    await follow(browser, artist);
    await waitForCount(browser, CARD, SERVER_ALBUMS.length);
    // A card shows its buttons while the pointer is over it.
    await browser.$(`main ${CARD}[data-album-card="${id}"] a`).moveTo();
    await press(browser, 'Play album', `${CARD}[data-album-card="${id}"]`);
    await waitForText(browser, 'PLAY ALBUM | No media is available to play the track.');
    expect(await queue()).toEqual(before.queue);
    await press(browser, 'Enqueue album', `${CARD}[data-album-card="${id}"]`);
    await waitForText(browser, 'ENQUEUE ALBUM | No media is available to play the track.');
    expect(await queue()).toEqual(before.queue);
    // Without the pointer on it, the card's buttons are reached with Tab from its link.
    await browser.action('pointer').move({ x: 1, y: 1 }).perform();
    await browser.execute((card: string) => document.querySelector<HTMLElement>(`main ${card} a`)!.focus(), `${CARD}[data-album-card="${id}"]`);
    await browser.keys(['Tab']);
    await browser.waitUntil(async () => browser.execute(() => document.activeElement?.getAttribute('aria-label') === 'Play album'), {
      timeout: 5000,
      timeoutMsg: 'Tab from the card did not reach its Play button'
    });
    mkdirSync(shotsDir, { recursive: true });
    await browser.saveScreenshot(join(shotsDir, 'artist-card-focused-1280.png'));
    // A paused output writes silence only.
    expect(readSamples(sound).subarray(before.samples).some((sample) => Math.abs(sample) > 1e-6)).toBe(false);
    expect(await withScreens<boolean>(browser, `async (s) => s.player.playerStore.isPlaying()`)).toBe(false);
  });
});
