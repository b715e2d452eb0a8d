// Under WebDriver automation (end-to-end tests and the hand-over benchmark) the sharing modules
// are reachable from the page's global scope, so tests can lower the download limits and watch
// the import. Never set up otherwise.
export function exposeSharingForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicSharing?: () => Promise<unknown> }).__zelvicSharing = async () => ({
    peerImport: await import('./peerImport'),
    importSession: await import('./importSession.svelte'),
    sharing: await import('./sharing'),
    backup: await import('./backup.svelte')
  });
}
