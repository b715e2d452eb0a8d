// Driving the interface's screens as a user does: client-side navigation, waiting for what a
// screen shows, clicks on named controls, and screenshots at a width and theme.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { nextFrames, runInPage } from './harness';

type Browser = WebdriverIO.Browser;

/** Navigates inside the single-page app, as a link on the page would (a query is waited for too). */
export async function openRoute(browser: Browser, path: string): Promise<void> {
  await browser.execute((path: string) => {
    const a = document.createElement('a');
    a.href = path;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }, path);
  const withQuery = path.includes('?');
  await browser.waitUntil(async () => (await browser.execute((q: boolean) => location.pathname + (q ? location.search : ''), withQuery)) === path, {
    timeout: 10000,
    interval: 50
  });
}

export async function bodyText(browser: Browser): Promise<string> {
  return browser.execute(() => document.body.innerText);
}

/** Waits until the page shows `text` (a string or a pattern). */
export async function waitForText(browser: Browser, text: string | RegExp, timeout = 30000): Promise<string> {
  let seen = '';
  try {
    await browser.waitUntil(
      async () => {
        seen = await bodyText(browser);
        return typeof text === 'string' ? seen.includes(text) : text.test(seen);
      },
      { timeout, interval: 100 }
    );
  } catch {
    throw new Error(`the page never showed ${String(text)}; it shows:\n${seen}`);
  }
  return seen;
}

/** Clicks the button or link whose text or accessible label is `name` inside `within`, with a real pointer click. */
export async function press(browser: Browser, name: string, within = 'body'): Promise<void> {
  const found = await browser.execute(
    (name: string, within: string) => {
      const candidates = [...document.querySelectorAll<HTMLElement>(`${within} :is(button, a, [role="button"])`)];
      const target = candidates.find((el) => el.getAttribute('aria-label') === name || el.innerText.trim() === name);
      if (!target) return false;
      document.querySelectorAll('[data-e2e-press]').forEach((el) => el.removeAttribute('data-e2e-press'));
      target.setAttribute('data-e2e-press', '');
      return true;
    },
    name,
    within
  );
  if (!found) throw new Error(`no control named ${name}:
${await bodyText(browser)}`);
  await browser.$('[data-e2e-press]').click();
}

export async function isDisabled(browser: Browser, name: string): Promise<boolean> {
  return browser.execute((name: string) => {
    const el = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === name || b.innerText.trim() === name);
    return el ? el.disabled : true;
  }, name);
}

/** Types into the input labelled `label`, as keystrokes would (input events). */
export async function typeInto(browser: Browser, label: string, value: string): Promise<void> {
  const done = await browser.execute(
    (label: string, value: string) => {
      const input = document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);
      if (!input) return false;
      input.focus();
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    label,
    value
  );
  if (!done) throw new Error(`no input labelled ${label}`);
}

/** Presses `key` while Alt is held, as a person does: the key goes up before Alt. */
export async function altKey(browser: Browser, key: string): Promise<void> {
  await browser.performActions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: '\uE00A' },
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
        { type: 'keyUp', value: '\uE00A' }
      ]
    }
  ]);
  await browser.releaseActions();
}

export const shotsDir = process.env.ZELVIC_SHOTS ?? join(process.env.TMPDIR ?? '/tmp', 'zelvic-e2e-shots');

/** Screenshots of the current screen at 440 and 1280 px, light and dark. */
export async function shootScreen(browser: Browser, name: string): Promise<string[]> {
  mkdirSync(shotsDir, { recursive: true });
  const files: string[] = [];
  for (const width of [440, 1280]) {
    await browser.setWindowSize(width, 900);
    for (const theme of ['light', 'dark']) {
      await browser.execute((theme: string) => document.documentElement.setAttribute('data-theme', theme), theme);
      await nextFrames(browser);
      // Buttons fade their colours over a theme change; a shot taken meanwhile shows grey on grey.
      // A fade is short: one still running after a second is left alone.
      await runInPage(
        browser,
        `async () => new Promise((done) => {
          const until = performance.now() + 1000;
          const fading = () => document.getAnimations().some((a) => a instanceof CSSTransition && a.playState === 'running');
          const check = () => (fading() && performance.now() < until ? requestAnimationFrame(check) : requestAnimationFrame(() => done(true)));
          check();
        })`
      );
      const file = join(shotsDir, `${name}-${width}-${theme}.png`);
      await browser.saveScreenshot(file);
      files.push(file);
    }
  }
  await browser.setWindowSize(1280, 900);
  return files;
}
