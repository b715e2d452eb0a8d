// Under WebDriver automation (end-to-end tests) the shell services are reachable from the page's
// global scope, so tests can drive them in the real web view. Never set up otherwise.
export function exposeForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicShell?: () => Promise<unknown> }).__zelvicShell = async () => ({
    http: await import('./http'),
    storage: await import('./storage')
  });
}
