// Page-side helpers for the library screens' end-to-end tests and benchmark: navigation inside
// the page, waits on what the screen shows, and screenshots in both themes and widths.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { runInPage } from './harness';

/**
 * Runs `body` in the page with `s` bound to the screens' modules, `l` to the library-source
 * modules and `d` to the database modules: `async (s, l, d) => ...` as source text.
 */
export function withScreens<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  return runInPage<T>(
    browser,
    `async () => {
      for (let i = 0; i < 200 && !(window.__zelvicScreens && window.__zelvicSources && window.__zelvicDatabase); i++) await new Promise((r) => setTimeout(r, 50));
      if (!window.__zelvicScreens) throw new Error('screen modules not exposed');
      const [s, l, d] = await Promise.all([window.__zelvicScreens(), window.__zelvicSources(), window.__zelvicDatabase()]);
      return (${body})(s, l, d);
    }`
  );
}

export const currentPath = (browser: WebdriverIO.Browser) => browser.execute(() => location.pathname + location.search);

export async function waitForPath(browser: WebdriverIO.Browser, wanted: string): Promise<void> {
  await browser.waitUntil(async () => (await currentPath(browser)) === wanted, { timeout: 15000, timeoutMsg: `never reached ${wanted}` });
}

/** Navigates as a link inside the page does, without loading the page again. */
export async function follow(browser: WebdriverIO.Browser, href: string): Promise<void> {
  await browser.execute((href: string) => {
    const a = document.createElement('a');
    a.href = href;
    document.body.append(a);
    a.click();
    a.remove();
  }, href);
  await waitForPath(browser, href);
}

/** The texts of the elements matching `selector` in the main content area, once there are `count` (or any). */
export async function texts(browser: WebdriverIO.Browser, selector: string): Promise<string[]> {
  return browser.execute(
    (selector: string) => [...document.querySelectorAll(`main ${selector}`)].map((e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim()),
    selector
  );
}

export async function waitForCount(browser: WebdriverIO.Browser, selector: string, count: number, timeout = 15000): Promise<void> {
  let seen = -1;
  await browser.waitUntil(
    async () => {
      seen = await browser.execute((selector: string) => document.querySelectorAll(`main ${selector}`).length, selector);
      return seen === count;
    },
    { timeout, interval: 100, timeoutMsg: `${selector}: ${seen} instead of ${count}` }
  );
}

export async function waitForText(browser: WebdriverIO.Browser, text: string): Promise<void> {
  await browser.waitUntil(async () => browser.execute((text: string) => document.querySelector('main')?.textContent?.includes(text) ?? false, text), {
    timeout: 15000,
    timeoutMsg: `never showed ${text}`
  });
}

/** Clicks the button (or link) of that accessible name inside the main content area. */
export async function press(browser: WebdriverIO.Browser, name: string, within = 'main'): Promise<void> {
  const found = await browser.execute(
    (name: string, within: string) => {
      const candidates = [...document.querySelectorAll<HTMLElement>(`${within} button, ${within} a, ${within} [role="button"]`)];
      const target = candidates.find((e) => (e.getAttribute('aria-label') ?? e.textContent ?? '').trim() === name && !(e as HTMLButtonElement).disabled);
      target?.click();
      return target !== undefined;
    },
    name,
    within
  );
  if (!found) throw new Error(`no enabled control named ${name} in ${within}`);
}

/** Scrolls the main content area to its end until the count of `selector` stops growing. */
export async function scrollToEnd(browser: WebdriverIO.Browser, selector: string, expected: number): Promise<void> {
  await browser.waitUntil(
    async () =>
      browser.execute(
        (selector: string, expected: number) => {
          const main = document.querySelector('main')!;
          main.scrollTo({ top: main.scrollHeight, behavior: 'instant' });
          return document.querySelectorAll(`main ${selector}`).length >= expected;
        },
        selector,
        expected
      ),
    { timeout: 20000, interval: 150, timeoutMsg: `${selector} never reached ${expected}` }
  );
}

const THEMES = { light: 'bumblebee', dark: 'night' } as const;

/**
 * Saves the window at 440 and 1280 px wide in a light and a dark theme into ZELVIC_SCREENSHOTS
 * (nothing when it is not set), then returns to the wide light window.
 */
export async function screenshots(browser: WebdriverIO.Browser, name: string): Promise<void> {
  const folder = process.env.ZELVIC_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  // The pointer off the content, so no hover look is caught.
  await browser.action('pointer').move({ x: 1, y: 1 }).perform().catch(() => {});
  for (const width of [440, 1280]) {
    await browser.setWindowSize(width, 900);
    await browser.waitUntil(async () => Math.abs((await browser.execute(() => innerWidth)) - width) < 24, { timeout: 5000 });
    for (const [mode, theme] of Object.entries(THEMES)) {
      await browser.execute((theme: string) => document.documentElement.setAttribute('data-theme', theme), theme);
      // Two frames: the page is painted in its new size and colours.
      await runInPage(browser, `async () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
      await browser.saveScreenshot(join(folder, `${name}-${width}-${mode}.png`));
    }
  }
  await browser.execute((theme: string) => document.documentElement.setAttribute('data-theme', theme), THEMES.light);
  await browser.setWindowSize(1280, 900);
}

/** Waits until no spinner turns in the main content area. */
export async function waitForIdle(browser: WebdriverIO.Browser): Promise<void> {
  await browser.waitUntil(async () => browser.execute(() => document.querySelector('main .loading') === null), {
    timeout: 15000,
    timeoutMsg: 'a spinner kept turning'
  });
}
