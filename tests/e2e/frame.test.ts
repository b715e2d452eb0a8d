// The application frame in the real web view: routes and layouts, search box keys, error page,
// settings and an import link at first launch.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { invokeInPage, nextFrames, runInPage, startApp, type App } from './harness';

const apps: App[] = [];
const shots = process.env.ZELVIC_SCREENSHOTS;

// The demonstration library keeps the home screen from sending a new installation to the welcome pages.
async function start(args: string[] = ['--demo']): Promise<App> {
  const app = await startApp({ args });
  apps.push(app);
  return app;
}

afterEach(async () => {
  while (apps.length) await apps.pop()!.stop();
});

const path = (app: App) => app.browser.execute(() => location.pathname + location.search);

async function waitForPath(app: App, wanted: string): Promise<void> {
  await app.browser.waitUntil(async () => (await path(app)) === wanted, { timeout: 15000, timeoutMsg: `never reached ${wanted}` });
}

async function waitForSearchReady(app: App): Promise<void> {
  await app.browser.waitUntil(
    async () => app.browser.execute(() => document.querySelector<HTMLInputElement>('input[aria-label="Search"]')?.disabled === false),
    { timeout: 15000, timeoutMsg: 'search box never enabled' }
  );
}

/** Navigates as a link inside the page does, without loading the page again. */
async function follow(app: App, href: string): Promise<void> {
  await app.browser.execute((href: string) => {
    const a = document.createElement('a');
    a.href = href;
    document.body.append(a);
    a.click();
    a.remove();
  }, href);
}

const frame = (app: App) =>
  app.browser.execute(() => ({
    topBar: document.querySelector('input[aria-label="Search"]') !== null,
    dock: [...document.querySelectorAll('nav[aria-label="Navigation"]')].some((nav) => (nav as HTMLElement).offsetParent !== null),
    main: document.querySelector('main') !== null,
    theme: document.documentElement.getAttribute('data-theme')
  }));

async function screenshot(app: App, name: string, width: number): Promise<void> {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await app.browser.setWindowSize(width, 860);
  await app.browser.waitUntil(async () => Math.abs((await app.browser.execute(() => innerWidth)) - width) < 24, { timeout: 5000 });
  await nextFrames(app.browser);
  await app.browser.saveScreenshot(join(shots, `${name}-${width}.png`));
}

describe('frame', () => {
  it('opens the home screen inside the frame and walks the history with Alt+arrows', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await waitForSearchReady(app);
    expect(await frame(app)).toMatchObject({ topBar: true, dock: true, main: true });
    await screenshot(app, 'home-light', 1280);
    await screenshot(app, 'home-light', 440);
    await app.browser.setWindowSize(1280, 860);

    await follow(app, '/app/settings');
    await waitForPath(app, '/app/settings');
    expect(await frame(app)).toMatchObject({ topBar: false, dock: true });
    await app.browser.keys(['Alt', 'ArrowLeft']);
    await waitForPath(app, '/app');
    await app.browser.keys(['Alt', 'ArrowRight']);
    await waitForPath(app, '/app/settings');

    await follow(app, '/app/welcome');
    await waitForPath(app, '/app/welcome/desktop');
    const welcome = await app.browser.execute(() => ({ heading: document.querySelector('h1')?.textContent, text: document.body.innerText }));
    expect(welcome.heading).toBe('Hello, Collector');
    expect(welcome.text).toMatch(/Scan Network[\s\S]*Add Folder[\s\S]*Add DLNA \(manually\)/);
    expect(await frame(app)).toMatchObject({ topBar: false, dock: true });
  });

  it('shows an unknown address on the root error page without starting again', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await follow(app, '/app/nowhere');
    await waitForPath(app, '/app/nowhere');
    const page = await app.browser.execute(() => ({ h1: document.querySelector('h1')?.textContent, p: document.querySelector('p')?.textContent }));
    expect(page).toEqual({ h1: '404', p: 'Not found: /app/nowhere' });
    expect(app.output().match(/Hooks Started:/g)).toHaveLength(1);
  });

  it('focuses the search box with Ctrl+K and searches 500 ms after the last key', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await waitForSearchReady(app);
    // K is let go while Ctrl is still held, as a person presses it.
    await app.browser.performActions([
      { type: 'key', id: 'keyboard', actions: ['\uE009', 'k'].map((value) => ({ type: 'keyDown', value })).concat([{ type: 'keyUp', value: 'k' }, { type: 'keyUp', value: '\uE009' }]) }
    ]);
    await app.browser.waitUntil(async () => app.browser.execute(() => document.activeElement?.getAttribute('aria-label') === 'Search'), {
      timeout: 5000
    });
    // The empty, focused box opens the suggestions.
    expect(await app.browser.execute(() => document.querySelector('[role="dialog"][aria-label="Search History"]') !== null)).toBe(true);
    await app.browser.keys(['a', 'b', 'c']);
    await waitForPath(app, '/app/search?q=abc');
    await app.browser.keys(['d']);
    await waitForPath(app, '/app/search?q=abcd');
    // Typing on the search screen replaced its entry: one step back is the home screen.
    await app.browser.execute(() => history.back());
    await waitForPath(app, '/app');
  });

  it('switches theme and language on the settings page', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await follow(app, '/app/settings');
    await waitForPath(app, '/app/settings');
    const button = async (text: string) => {
      const found = await app.browser.$(`button=${text}`);
      await found.click();
    };
    // The current output is outlined in the primary colour, not filled.
    const output = await app.browser.execute(() => {
      const local = [...document.querySelectorAll<HTMLElement>('#output button')].find((b) => b.innerText.trim() === 'Local player')!;
      const style = getComputedStyle(local);
      return { classes: local.className, background: style.backgroundColor, border: style.borderColor === style.color };
    });
    expect(output.classes).toContain('btn-outline btn-primary');
    expect(output.background).toMatch(/(rgba\(0, 0, 0, 0\)|transparent|\/ 0\))$/);
    expect(output.border).toBe(true);
    await button('LIGHT');
    await app.browser.waitUntil(async () => (await frame(app)).theme === 'bumblebee', { timeout: 5000 });
    await screenshot(app, 'settings-light', 1280);
    await button('DARK');
    await button('dim');
    await app.browser.waitUntil(async () => (await frame(app)).theme === 'dim', { timeout: 5000 });
    await screenshot(app, 'settings-dark', 1280);
    await screenshot(app, 'settings-dark', 440);
    await app.browser.setWindowSize(1280, 860);
    await app.browser.$('select[aria-label="Language"]').selectByAttribute('value', 'it');
    const labels = () => app.browser.execute(() => [...document.querySelectorAll('nav[aria-label="Navigation"] [data-dock]')].filter((b) => (b as HTMLElement).offsetParent !== null).map((b) => b.textContent?.trim()));
    await app.browser.waitUntil(async () => (await labels()).includes('Impostazioni'), { timeout: 5000 });
    expect(await labels()).toEqual(['Home', 'Sfoglia', 'Coda', 'Cronologia', 'Librerie', 'Impostazioni']);
    expect(await app.browser.execute(() => [localStorage.getItem('locale'), localStorage.getItem('theme-mode'), localStorage.getItem('theme-fav-dark')])).toEqual(['it', 'dark', 'dim']);
    await follow(app, '/app');
    await waitForPath(app, '/app');
    await screenshot(app, 'home-dark', 1280);
    await screenshot(app, 'home-dark', 440);
  });

  it('draws a press ripple in the text colour that grows from the press point and fades', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await follow(app, '/app/settings');
    await waitForPath(app, '/app/settings');
    // Each circle as it appears, with where it was pressed relative to its button's centre.
    await app.browser.execute(() => {
      const seen: unknown[] = ((window as unknown as { __waves: unknown[] }).__waves = []);
      new MutationObserver((records) => {
        for (const node of records.flatMap((r) => [...r.addedNodes])) {
          if (!(node instanceof HTMLElement) || !node.classList.contains('ripple-wave')) continue;
          const style = getComputedStyle(node);
          const host = node.parentElement!;
          const size = parseFloat(node.style.width);
          seen.push({
            host: host.dataset.dock ?? (host.hasAttribute('data-refresh') ? 'refresh' : '?'),
            centered: node.classList.contains('ripple-wave-centered'),
            sameColour: style.backgroundColor === getComputedStyle(host).color,
            opacity: style.opacity,
            clipped: getComputedStyle(host).overflow === 'hidden',
            dx: parseFloat(node.style.left) + host.clientLeft + size / 2 - host.getBoundingClientRect().width / 2,
            dy: parseFloat(node.style.top) + host.clientTop + size / 2 - host.getBoundingClientRect().height / 2
          });
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const waves = () => app.browser.execute(() => (window as unknown as { __waves: unknown[] }).__waves);
    const shown = () => app.browser.execute(() => document.querySelectorAll('.ripple-wave').length);

    await app.browser.setWindowSize(1280, 860);
    await app.browser.$('[data-refresh]').click();
    await app.browser.waitUntil(async () => (await waves()).length === 1, { timeout: 5000 });
    const entries = await app.browser.$$('[data-dock="browse"]');
    let entry = entries[0];
    for (const candidate of entries) if (await candidate.isDisplayed()) entry = candidate;
    await app.browser.performActions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: entry, x: 12, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]
      }
    ]);
    await app.browser.releaseActions();
    await app.browser.waitUntil(async () => (await waves()).length === 2, { timeout: 5000 });
    const [refresh, browse] = (await waves()) as { dx: number; dy: number }[];
    expect(refresh).toMatchObject({ host: 'refresh', centered: true, sameColour: true, opacity: '0.28', clipped: true });
    expect(browse).toMatchObject({ host: 'browse', centered: false, sameColour: true, opacity: '0.28', clipped: true });
    // The driver puts the pointer on whole pixels.
    for (const [wave, dx] of [[refresh, 0], [browse, 12]] as const) {
      expect(Math.abs(wave.dx - dx)).toBeLessThanOrEqual(1);
      expect(Math.abs(wave.dy)).toBeLessThanOrEqual(1);
    }
    await app.browser.waitUntil(async () => (await shown()) === 0, { timeout: 5000, timeoutMsg: 'the ripple never went away' });
    await waitForPath(app, '/app/browse');

    // Held down from the keyboard, the circle stays grown until the key goes up; the entry that
    // was active a moment ago (its class list rewritten since) still clips it.
    // The router puts the focus back on the page once a navigation has settled.
    await app.browser.waitUntil(
      async () =>
        app.browser.execute(() => {
          const settings = [...document.querySelectorAll<HTMLElement>('[data-dock="settings"]')].find((el) => el.offsetParent !== null)!;
          settings.focus();
          return document.activeElement === settings;
        }),
      { timeout: 5000 }
    );
    await app.browser.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ' ' }] }]);
    await app.browser.waitUntil(async () => (await shown()) === 1, { timeout: 5000 });
    await screenshot(app, 'ripple-dock', 1280);
    const held = (await waves())[2] as { dx: number; dy: number };
    expect(held).toMatchObject({ host: 'settings', centered: false, clipped: true });
    expect(Math.abs(held.dx) + Math.abs(held.dy)).toBeLessThanOrEqual(1);
    await app.browser.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: ' ' }] }]);
    await app.browser.releaseActions();
    await waitForPath(app, '/app/settings');
    await app.browser.waitUntil(async () => (await shown()) === 0, { timeout: 5000, timeoutMsg: 'the ripple never went away' });
  });

  it('holds together in a narrow window: a long alert is cut beside its buttons, and the suggestion the arrows reach is marked', async () => {
    const app = await start();
    await waitForPath(app, '/app');
    await waitForSearchReady(app);
    await app.browser.setWindowSize(440, 860);
    await runInPage(
      app.browser,
      `async () => (await window.__zelvicShell()).errors.errorQueue.push({
        message: 'A failure text long enough to run past the narrow window <b>as it stands</b>', context: 'IMPORT LIBRARY', type: 'error', copyable: true, onRetry: () => {}
      })`
    );
    const alert = () =>
      app.browser.execute(() => {
        const item = document.querySelector<HTMLElement>('[role="alert"]');
        const text = item?.querySelector<HTMLElement>('.truncate');
        const copy = item?.querySelector<HTMLElement>('[aria-label="Copy error"]');
        if (!item || !text || !copy) return null;
        return {
          text: text.innerText,
          cut: text.scrollWidth > text.clientWidth,
          clear: text.getBoundingClientRect().right <= copy.getBoundingClientRect().left,
          inside: item.getBoundingClientRect().right <= innerWidth,
          pageWide: document.documentElement.scrollWidth <= innerWidth
        };
      });
    await app.browser.waitUntil(async () => (await alert()) !== null, { timeout: 5000 });
    expect(await alert()).toEqual({ text: 'A failure text long enough to run past the narrow window <b>as it stands</b>', cut: true, clear: true, inside: true, pageWide: true });

    await app.browser.performActions([
      { type: 'key', id: 'keyboard', actions: ['\uE009', 'k'].map((value) => ({ type: 'keyDown', value })).concat([{ type: 'keyUp', value: 'k' }, { type: 'keyUp', value: '\uE009' }]) }
    ]);
    await app.browser.waitUntil(async () => app.browser.execute(() => document.activeElement?.getAttribute('aria-label') === 'Search'), { timeout: 5000 });
    const marked = () =>
      app.browser.execute(() => ({
        focused: document.activeElement?.id,
        marked: [...document.querySelectorAll('[id^="search-history-item-"].menu-focus')].map((el) => el.id)
      }));
    await app.browser.keys(['ArrowDown']);
    await app.browser.keys(['ArrowDown']);
    await app.browser.waitUntil(async () => (await marked()).focused === 'search-history-item-1', { timeout: 5000 });
    expect(await marked()).toEqual({ focused: 'search-history-item-1', marked: ['search-history-item-1'] });
    await screenshot(app, 'suggestions-narrow', 440);
    await app.browser.keys(['ArrowUp']);
    await app.browser.waitUntil(async () => (await marked()).focused === 'search-history-item-0', { timeout: 5000 });
    expect((await marked()).marked).toEqual(['search-history-item-0']);
    await app.browser.keys(['Escape']);
    await app.browser.waitUntil(async () => app.browser.execute(() => document.querySelector('[aria-label="Search History"]') === null), { timeout: 5000 });
  });

  it('opens the import screen for the link the program was started with', async () => {
    const src = 'http://127.0.0.1:41235/download/db';
    const app = await start([`zelvic://import?src=${encodeURIComponent(src)}`]);
    await waitForPath(app, `/app/import?src=${encodeURIComponent(src)}`);
    expect(app.output()).toContain('DEEPLINK | Redirect |');
    expect(await invokeInPage(app.browser, 'get_volume')).toMatchObject({ ok: true });
  });
});
