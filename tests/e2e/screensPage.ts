// Page-side helpers for the library screens' end-to-end tests and benchmark: the screens'
// modules in the page, and waits on what the main content area shows.
import { runInPage } from './harness';
import { shootScreen } from './screens';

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

/** The texts of the elements matching `selector` in the main content area. */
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

/**
 * Scrolls the main content area to its end until `expected` elements matching `selector` have
 * shown; gives their `attribute` values in the order they first showed (a long list keeps only
 * what is near the view, so the ones scrolled past may be gone at the end).
 */
export async function scrollToEnd(browser: WebdriverIO.Browser, selector: string, expected: number, attribute = 'data-album-card'): Promise<string[]> {
  const seen = new Set<string>();
  await browser.waitUntil(
    async () => {
      const shown = await browser.execute(
        (selector: string, attribute: string) => {
          const main = document.querySelector('main')!;
          main.scrollTo({ top: main.scrollHeight, behavior: 'instant' });
          return [...document.querySelectorAll(`main ${selector}`)].map((e) => e.getAttribute(attribute) ?? '');
        },
        selector,
        attribute
      );
      for (const value of shown) seen.add(value);
      return seen.size >= expected;
    },
    { timeout: 20000, interval: 150, timeoutMsg: `${selector} never reached ${expected}` }
  );
  return [...seen];
}

/** Waits until no spinner turns in the main content area. */
export async function waitForIdle(browser: WebdriverIO.Browser): Promise<void> {
  await browser.waitUntil(async () => browser.execute(() => document.querySelector('main .loading') === null), {
    timeout: 15000,
    timeoutMsg: 'a spinner kept turning'
  });
}

/** Screenshots of the screen (both widths and themes), with the pointer off the content. */
export async function screenshots(browser: WebdriverIO.Browser, name: string): Promise<void> {
  await browser.action('pointer').move({ x: 1, y: 1 }).perform().catch(() => {});
  await shootScreen(browser, name);
}
