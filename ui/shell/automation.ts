// Under WebDriver automation (end-to-end tests) the shell services are reachable from the page's
// global scope, so tests can drive them in the real web view. Never set up otherwise.
import { exposeDatabaseForAutomation } from '../database/automation';
import { exposeSharingForAutomation } from '../network/sharing/automation';
import { exposePlaybackForAutomation } from '../playback/automation';
import { exposeScreensForAutomation } from '../screens/automation';
import { exposeMusicBrainzForAutomation } from '../screens/musicbrainz/automation';
import { exposeSourcesForAutomation } from '../sources/automation';

/**
 * Every stall of the page's thread in its first `forMs` after start, as [start, length] in
 * milliseconds of the page's clock: how late a 10 ms timer came. The frame benchmark reads it;
 * nothing else can watch the start before a driver's script runs.
 */
export function watchStalls(forMs = 15000, atLeastMs = 16): number[][] {
  const stalls: number[][] = [];
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    const late = now - last - 10;
    if (late >= atLeastMs) stalls.push([Math.round(last), Math.round(late)]);
    last = now;
    if (now >= forMs) clearInterval(timer);
  }, 10);
  return stalls;
}

export function exposeForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicStalls?: number[][] }).__zelvicStalls = watchStalls();
  (globalThis as { __zelvicShell?: () => Promise<unknown> }).__zelvicShell = async () => ({
    http: await import('./http'),
    storage: await import('./storage'),
    searchState: await import('./frame/searchState.svelte'),
    player: await import('../playback/playerStore.svelte'),
    errors: await import('./errors')
  });
}

/** The one place where every area's hooks are registered; the start hook calls it first. */
export function registerAutomationHooks(): void {
  exposeForAutomation();
  exposeDatabaseForAutomation();
  exposeSourcesForAutomation();
  exposePlaybackForAutomation();
  exposeScreensForAutomation();
  exposeMusicBrainzForAutomation();
  exposeSharingForAutomation();
}
