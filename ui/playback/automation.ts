// Under WebDriver automation (end-to-end tests and the playback benchmark) the playback modules
// are reachable from the page's global scope, so they can be driven in the real web view. Never
// set up otherwise.
export function exposePlaybackForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicPlayback?: () => Promise<unknown> }).__zelvicPlayback = async () => ({
    player: await import('./playerStore.svelte'),
    renderers: await import('./rendererStore.svelte'),
    history: await import('./history'),
    poll: await import('./poll')
  });
}
