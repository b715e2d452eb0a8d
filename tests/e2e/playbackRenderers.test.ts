// The queue on renderers of the network, in the real web view: the OpenHome stand-in and
// gmediarender, both on loopback inside the run's private network namespace, chosen through the
// audio output sheet and the renderer store.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startGmediarender, type Gmediarender } from '../../ui/network/upnp/testing/gmediarender';
import { startOpenHomeDevice, type OpenHomeDevice } from '../../ui/network/upnp/testing/openHomeDevice';
import { makeAudio } from '../../ui/sources/testing/fixtures';
import { startApp, waitForPage, type App } from './harness';
import { serveMediaItems, until, withPlayback } from './playbackPage';
import { openRoute as navigate, shootScreen } from './screens';

const OPENHOME = 'urn:av-openhome-org:device:Source:1';
const AVTRANSPORT = 'urn:schemas-upnp-org:device:MediaRenderer:1';
const SECONDS = 4;

interface StoreView {
  currentTrack: number;
  playing: boolean;
  volume: number;
  locked: boolean;
  selected: string;
}

const view = (browser: WebdriverIO.Browser) =>
  withPlayback<StoreView>(
    browser,
    `async (p) => {
      const s = p.player.playerStore;
      return { currentTrack: s.state.currentTrack, playing: s.isPlaying(), volume: s.state.volume, locked: s.controlsLocked(), selected: p.renderers.rendererStore.selectedRendererHref };
    }`
  );

const songs = ['01.flac', '02.flac', '03.flac'].map((sourceRef, i) => ({
  trackId: `track-net-${i}`,
  libraryId: 'dlna-e2e',
  sourceRef,
  title: `Network song ${i + 1}`,
  artist: 'Loopback Band',
  album: 'On the wire',
  albumId: 'album-net',
  artistId: 'artist-net',
  duration: SECONDS,
  track: { no: i + 1, of: 3 }
}));

describe('renderers on the network', () => {
  let app: App;
  let media: string;
  let server: { close(): Promise<void> };
  let openHome: OpenHomeDevice;
  let gmediarender: Gmediarender;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-net-'));
    await Promise.all(songs.map((s) => makeAudio(join(media, s.sourceRef), { seconds: SECONDS, tags: { title: s.title } })));
    server = await serveMediaItems(media);
    openHome = await startOpenHomeDevice({ durationOf: () => SECONDS });
    gmediarender = await startGmediarender();
    app = await startApp();
    await waitForPage(app.browser);
    await withPlayback(
      app.browser,
      `async (p, s) => {
        s.libraries.addLibrary({ libraryId: 'dlna-e2e', type: 'dlna', enabled: true, friendlyName: 'Loopback server', ip: '127.0.0.1', lanAvailable: true });
        p.renderers.addRenderer({ location: ${JSON.stringify(openHome.url)}, friendlyName: 'Kitchen <OpenHome>', deviceType: '${OPENHOME}', ip: '127.0.0.1', server: 'test' });
        p.renderers.addRenderer({ location: ${JSON.stringify(gmediarender.url)}, friendlyName: 'Zelvic Test Renderer', deviceType: '${AVTRANSPORT}', ip: '127.0.0.2', server: 'gmediarender' });
      }`
    );
  }, 180000);

  afterAll(async () => {
    await app?.stop();
    await openHome?.close();
    await gmediarender?.stop();
    await server?.close();
    rmSync(media, { recursive: true, force: true });
  });

  it('an OpenHome renderer chosen in the sheet gets the queue, and the poll follows its advance', async () => {
    const browser = app.browser;
    await navigate(browser, '/app/player');
    await (await browser.$('button[aria-label="Select Audio Renderer"]')).click();
    const buttons = () => browser.$$('[data-audio-output-sheet] [role="dialog"] button');
    await until(async () => (await buttons()).length === 4);
    const names = await browser.execute(() => [...document.querySelectorAll<HTMLElement>('[data-audio-output-sheet] [role="dialog"] button')].map((b) => b.innerText.trim()));
    expect(names).toEqual(['', 'Local player', 'Kitchen <OpenHome>', 'Zelvic Test Renderer']);
    const choice = (await buttons())[2];
    await shootScreen(browser, 'playback-audio-output-sheet');
    await choice.click();
    await until(async () => (await view(browser)).selected === openHome.url);
    await until(async () => (await browser.$$('[data-audio-output-sheet]')).length === 0);

    await withPlayback(browser, `async (p) => p.player.playerStore.playNow(${JSON.stringify(songs)})`);
    expect(openHome.tracks().map((t) => t.uri)).toEqual(songs.map((s) => `http://127.0.0.1:8200/MediaItems/${s.sourceRef}`));
    expect(openHome.transportState()).toBe('Playing');
    const ids = openHome.tracks().map((t) => t.id);
    expect(openHome.currentId()).toBe(ids[0]);
    await until(async () => {
      const v = await view(browser);
      return v.playing && v.currentTrack === 0;
    });

    // The renderer moves on by itself; the poll follows it.
    openHome.tick(SECONDS + 1);
    expect(openHome.currentId()).toBe(ids[1]);
    await until(async () => (await view(browser)).currentTrack === 1);

    await until(async () => !(await view(browser)).locked);
    await (await browser.$('button[aria-label="Next track"]')).click();
    await until(() => openHome.currentId() === ids[2]);
    await until(async () => (await view(browser)).currentTrack === 2);
    // A renderer on the network is locked for a moment after a skip, then free again.
    await until(async () => !(await view(browser)).locked);
    expect(await (await browser.$('button[aria-label="Previous track"]')).isEnabled()).toBe(true);

    const slider = await browser.$('[data-player-page] [role="slider"]');
    await slider.click();
    await until(() => openHome.seconds() === SECONDS / 2);

    const before = openHome.volume();
    const change = await withPlayback<{ before: number; after: number }>(browser, `async (p) => p.player.playerStore.changeVolume(-10)`);
    expect(change).toEqual({ before, after: before - 10 });
    expect(openHome.volume()).toBe(before - 10);
    await until(async () => (await view(browser)).volume === before - 10);
    await shootScreen(browser, 'playback-player-renderer');
  });

  it('gmediarender, which keeps no playlist, is polled and steered but refuses the queue', async () => {
    const browser = app.browser;
    await withPlayback(browser, `async (p) => p.renderers.selectRenderer({ rendererHref: ${JSON.stringify(gmediarender.url)} })`);
    await until(async () => {
      const v = await view(browser);
      return v.selected === gmediarender.url && !v.playing;
    });
    const refused = await withPlayback<string>(
      browser,
      `async (p) => p.player.playerStore.playNow(${JSON.stringify(songs)}).then(() => 'played', (e) => e.message)`
    );
    expect(refused).toBe('All clients must be native by now');
    const change = await withPlayback<{ before: number; after: number }>(browser, `async (p) => p.player.playerStore.changeVolume(-6)`);
    expect(change.after).toBe(change.before - 6);
    // The poll reads the renderer's own volume.
    await until(async () => (await view(browser)).volume === change.after);
  });
});
