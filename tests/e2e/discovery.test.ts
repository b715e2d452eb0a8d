// Discovery through the real pages, inside the run's private namespace: a minidlna media server,
// gmediarender (an AVTransport renderer) and the OpenHome stand-in answer the program's search.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startGmediarender, type Gmediarender } from '../../ui/network/upnp/testing/gmediarender';
import { startMinidlna, type Minidlna } from '../../ui/network/upnp/testing/minidlna';
import { startOpenHomeDevice, type OpenHomeDevice } from '../../ui/network/upnp/testing/openHomeDevice';
import { startSsdpAnswerer } from '../../ui/network/upnp/testing/ssdpAnswerer';
import { makeAudio, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { runInPage, startApp, waitForPage, type App } from './harness';
import { isDisabled, openRoute, press, shootScreen, waitForText } from './screens';

let app: App;
let media: string;
let server: Minidlna;
let renderer: Gmediarender;
let openHome: OpenHomeDevice;
let answerer: Awaited<ReturnType<typeof startSsdpAnswerer>>;
let serverUdn: string;

// Records the locations of every reply the native search delivers to the page.
const recordReplies = `async () => {
  const seen = (window.__ssdpLocations = []);
  const inner = window.__zelvic_dispatch;
  window.__zelvic_dispatch = (m) => {
    if (m.t === 'event' && m.event === 'ssdp-response') seen.push(JSON.parse(m.payload).location);
    inner(m);
  };
  return null;
}`;

const stored = <T>(key: string) => runInPage<T | null>(app.browser, `async () => JSON.parse(localStorage.getItem(${JSON.stringify(key)}) ?? 'null')`);

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-discovery-'));
  mkdirSync(join(media, 'Album'));
  await makeAudio(join(media, 'Album/01.mp3'), { seconds: 2, codec: MP3_CBR, tags: { title: 'Found Song', artist: 'Finder', album: 'Album' } });
  [server, renderer, openHome] = await Promise.all([startMinidlna(media), startGmediarender(), startOpenHomeDevice()]);
  answerer = await startSsdpAnswerer([{ location: openHome.url, usn: 'uuid:4c494e4e-0026-0f21-0000-000000000001' }]);
  serverUdn = /<UDN>([^<]+)<\/UDN>/.exec(await (await fetch(server.url)).text())![1];
  app = await startApp();
  await waitForPage(app.browser);
  await runInPage(app.browser, recordReplies);
}, 120000);

afterAll(async () => {
  await app?.stop();
  await Promise.all([server?.stop(), renderer?.stop(), openHome?.close(), answerer?.stop()]);
  rmSync(media, { recursive: true, force: true });
});

describe('the network welcome page', () => {
  it('finds the media server and the OpenHome renderer; the AVTransport renderer is seen and left out', async () => {
    await openRoute(app.browser, '/app/welcome/ssdp');
    await waitForText(app.browser, 'Discovering network libraries');
    await waitForText(app.browser, 'Network libraries found: 1');
    await waitForText(app.browser, 'Go to Libraries to import them');

    const library = await stored<Record<string, unknown>>(`library:${serverUdn}`);
    expect(library).toMatchObject({ type: 'dlna', enabled: false, friendlyName: 'Zelvic Test Server', href: server.url, ip: '127.0.0.1' });
    expect(library!.server).toContain('MiniDLNA');

    const locations = await runInPage<string[]>(app.browser, 'async () => window.__ssdpLocations');
    expect(locations).toEqual(expect.arrayContaining([server.url, renderer.url, openHome.url]));
    const renderers = await stored<{ renderers: { href: string; friendlyName: string }[]; selectedRendererHref: string }>('upnp-services');
    expect(renderers!.renderers.map((r) => [r.href, r.friendlyName])).toEqual([
      ['local', 'Local player'],
      [openHome.url, 'Main Room : Test Renderer']
    ]);
    await shootScreen(app.browser, 'welcome-ssdp-found');
  });
});

describe('the libraries page', () => {
  it('lists the found server, refreshes, and imports it from its page', async () => {
    await openRoute(app.browser, '/app/libraries');
    await waitForText(app.browser, 'Zelvic Test Server');
    await shootScreen(app.browser, 'libraries-dlna-disabled');

    await press(app.browser, 'Discover Network');
    expect(await isDisabled(app.browser, 'Discover Network')).toBe(true);
    await app.browser.waitUntil(async () => !(await isDisabled(app.browser, 'Discover Network')), { timeout: 20000, interval: 100 });
    await waitForText(app.browser, 'Zelvic Test Server');

    await press(app.browser, 'Zelvic Test Server');
    await waitForText(app.browser, 'Load content from this library.');
    await shootScreen(app.browser, 'library-dlna-new');
    await press(app.browser, 'Import');
    await waitForText(app.browser, 'Last imported: ', 60000);
    await waitForText(app.browser, 'Re-import all content from scratch.');
    const library = await stored<Record<string, unknown>>(`library:${serverUdn}`);
    expect(library).toMatchObject({ enabled: true, importedAt: expect.any(String) });
    await shootScreen(app.browser, 'library-dlna-imported');
  });
});
