// Under WebDriver automation (end-to-end tests) the shell services are reachable from the page's
// global scope, so tests can drive them in the real web view. Never set up otherwise.
import { exposeDatabaseForAutomation } from '../database/automation';
import { exposeSharingForAutomation } from '../network/sharing/automation';
import { exposePlaybackForAutomation } from '../playback/automation';
import { exposeScreensForAutomation } from '../screens/automation';
import { exposeMusicBrainzForAutomation } from '../screens/musicbrainz/automation';
import { exposeSourcesForAutomation } from '../sources/automation';

export function exposeForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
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
