// The frame's controls around a track that really plays through ALSA's file sink: the volume
// keys change the native player's volume and show the overlay, and the 750 ms poll moves the
// mini player's time.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAudio } from '../../ui/sources/testing/fixtures';
import { invokeInPage, makeHome, startApp, waitForPage, type App } from './harness';
import { fileSink, samplesWritten, until, withPlayback } from './playbackPage';
import { altKey, openRoute, shootScreen, shotsDir } from './screens';

type Browser = WebdriverIO.Browser;

const nativeVolume = async (browser: Browser) => {
  const reply = await invokeInPage<{ volume: number }>(browser, 'get_volume');
  if (!reply.ok) throw new Error(reply.failure);
  return Math.round(reply.value.volume);
};

const overlay = (browser: Browser) =>
  browser.execute(() => {
    const gauge = document.querySelector('[data-volume-overlay] [role="progressbar"]');
    return gauge ? { value: gauge.getAttribute('aria-valuenow'), text: (gauge as HTMLElement).innerText.trim() } : null;
  });

/** The elapsed time the mini player shows, read from the label or, without labels, the slim bar. */
const shownTime = (browser: Browser) =>
  browser.execute(() => {
    const bar = document.querySelector('[data-mini-player]');
    const label = [...(bar?.querySelectorAll<HTMLElement>('[data-time="rel"]') ?? [])].find((el) => el.offsetParent !== null);
    const slider = [...(bar?.querySelectorAll<HTMLElement>('[role="slider"]') ?? [])].find((el) => el.offsetParent !== null);
    return { label: label?.innerText.trim() ?? null, seconds: Number(slider?.getAttribute('aria-valuenow') ?? NaN) };
  });

describe('the frame around a playing track', () => {
  let app: App;
  let home: string;
  let media: string;
  let sink: { config: string; output: string };

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-frame-'));
    // Long enough that the poll sees it playing for the whole file.
    await makeAudio(join(media, '01.flac'), { seconds: 600, tags: { title: 'A Long <Tone>', artist: 'Sine & Sons', album: 'Slow', track: '1/1' } });
    home = makeHome();
    sink = fileSink(home, 'frame');
    app = await startApp({ home, env: { ALSA_CONFIG_PATH: sink.config } });
    await waitForPage(app.browser);
    await withPlayback(
      app.browser,
      `async (p, s, d) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(media)} });
        s.libraries.addLibrary({ libraryId: 'filesystem-frame', type: 'filesystem', rootPath: ${JSON.stringify(media)}, friendlyName: 'Media', enabled: true, pathAvailable: true });
        await s.import.runImport({ libraryId: 'filesystem-frame' });
        const [track] = await d.queries.getAllTracks();
        await p.player.playerStore.playNow(await d.queries.getAlbumTracks({ albumId: track.albumId }));
      }`
    );
    await until(() => samplesWritten(sink.output) > 0);
    // Started on an empty library, the page waits on the welcome pages, which hide the player.
    await openRoute(app.browser, '/app');
    await app.browser.$('[data-mini-player]').waitForExist({ timeout: 15000 });
  }, 180000);

  afterAll(async () => {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(media, { recursive: true, force: true });
  });

  it('moves the mini player\'s time with the poll while the track plays', async () => {
    const browser = app.browser;
    await browser.setWindowSize(1280, 900);
    const labelled = async () => {
      const [m, s] = ((await shownTime(browser)).label ?? '').split(':').map(Number);
      return m * 60 + s;
    };
    await until(async () => (await labelled()) >= 2, 15000);
    const first = await labelled();
    await until(async () => (await labelled()) >= first + 2, 15000);
    // In a narrow window the slim bar without labels moves instead.
    await browser.setWindowSize(440, 900);
    const narrow = await shownTime(browser);
    expect(narrow.label).toBeNull();
    await until(async () => (await shownTime(browser)).seconds > narrow.seconds + 1, 15000);
    const title = await browser.execute(() => document.querySelector<HTMLElement>('[data-mini-player] [data-current-title]')?.innerText);
    expect(title).toBe('A Long <Tone>');
    await shootScreen(browser, 'frame-mini-player');
  });

  it('shows the import spinner in the top bar while an import runs, and only then', async () => {
    const browser = app.browser;
    const more = mkdtempSync(join(tmpdir(), 'zelvic-e2e-frame-more-'));
    await makeAudio(join(more, '01.flac'), { seconds: 1, tags: { title: 'More', artist: 'Sine & Sons', album: 'More', track: '1/1' } });
    // Every change of the spinner's presence, as it happens.
    await browser.execute(() => {
      const seen: boolean[] = ((window as unknown as { __spinner: boolean[] }).__spinner = []);
      const spinner = () => document.querySelector('a[href="/app/settings#libraries"][title="Scan in progress..."] .loading') !== null;
      new MutationObserver(() => {
        if (spinner() !== seen.at(-1)) seen.push(spinner());
      }).observe(document.body, { childList: true, subtree: true });
      seen.push(spinner());
    });
    await withPlayback(
      browser,
      `async (p, s) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(more)} });
        s.libraries.addLibrary({ libraryId: 'filesystem-more', type: 'filesystem', rootPath: ${JSON.stringify(more)}, friendlyName: 'More', enabled: true, pathAvailable: true });
        await s.import.runImport({ libraryId: 'filesystem-more' });
      }`
    );
    await until(async () => (await browser.execute(() => (window as unknown as { __spinner: boolean[] }).__spinner.at(-1))) === false);
    expect(await browser.execute(() => (window as unknown as { __spinner: boolean[] }).__spinner)).toEqual([false, true, false]);
    rmSync(more, { recursive: true, force: true });
  });

  it.each([
    ['Space', ' '],
    ['Enter', '\uE007']
  ])('opens the player from the focused track label with %s, and playback goes on', async (_, key) => {
    const browser = app.browser;
    await browser.setWindowSize(1280, 900);
    // The router gives the focus to the page once a navigation has settled: only then can the
    // label take it for good. The wide window's dock button takes the focus first (the narrow
    // one is hidden and cannot), and the wait is for the body's own focus event, the router's
    // hand-over: the focus also leaves a control at once when the control goes.
    await browser.execute(() => {
      const w = window as unknown as { __handedOver: boolean };
      w.__handedOver = false;
      document.body.addEventListener('focus', () => (w.__handedOver = true), { once: true });
      [...document.querySelectorAll<HTMLElement>('[data-dock="home"]')].find((b) => b.offsetParent !== null)!.focus();
    });
    await until(async () => browser.execute(() => document.activeElement?.getAttribute('data-dock') === 'home'));
    await openRoute(browser, '/app');
    await until(async () => browser.execute(() => (window as unknown as { __handedOver: boolean }).__handedOver && document.activeElement === document.body));
    const label = await browser.$('[data-mini-player] [aria-label="Open player"]');
    await label.waitForExist({ timeout: 10000 });
    expect(await withPlayback<boolean>(browser, `async (p) => p.player.playerStore.isPlaying()`)).toBe(true);
    await browser.execute(() => document.querySelector<HTMLElement>('[data-mini-player] [aria-label="Open player"]')!.focus());
    const ring = await browser.execute(() => {
      const style = getComputedStyle(document.activeElement!);
      return { label: document.activeElement!.getAttribute('aria-label'), outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
    });
    expect(ring).toEqual({ label: 'Open player', outline: true });
    await browser.keys([key]);
    await until(async () => (await browser.execute(() => location.pathname)) === '/app/player');
    // Two polls later the player still plays: the key did not also toggle playback.
    const time = () => withPlayback<string>(browser, `async (p) => p.player.playerStore.state.RelTime`);
    const before = await time();
    await until(async () => (await time()) !== before);
    expect(await withPlayback<boolean>(browser, `async (p) => p.player.playerStore.isPlaying()`)).toBe(true);
  });

  it('changes the native volume by 2 with Alt+- and Alt+= and shows it in the overlay', async () => {
    const browser = app.browser;
    const start = await nativeVolume(browser);
    expect(start).toBe(100);
    // At the top the step up is kept within 100.
    await altKey(browser, '=');
    await until(async () => (await overlay(browser))?.value === '100');
    expect(await nativeVolume(browser)).toBe(100);

    await altKey(browser, '-');
    await until(async () => (await overlay(browser))?.value === '98');
    expect(await overlay(browser)).toEqual({ value: '98', text: '98%' });
    expect(await nativeVolume(browser)).toBe(98);
    await altKey(browser, '-');
    await until(async () => (await overlay(browser))?.value === '96');
    expect(await nativeVolume(browser)).toBe(96);
    await browser.saveScreenshot(join(shotsDir, 'frame-volume-overlay-1280.png'));
    // The overlay goes away by itself once the keys rest.
    await until(async () => (await overlay(browser)) === null, 10000);

    await altKey(browser, '=');
    await until(async () => (await overlay(browser))?.value === '98');
    expect(await nativeVolume(browser)).toBe(98);
    expect(await withPlayback<number>(browser, `async (p) => p.player.playerStore.state.volume`)).toBe(98);
  });
});
