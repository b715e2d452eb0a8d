// Under WebDriver automation (end-to-end tests and the benchmark) the database modules are
// reachable from the page's global scope, so they can be driven in the real web view. Never set
// up otherwise.
export function exposeDatabaseForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicDatabase?: () => Promise<unknown> }).__zelvicDatabase = async () => ({
    db: await import('./db'),
    bulk: await import('./bulk'),
    queries: await import('./queries'),
    counts: await import('./counts'),
    search: await import('./search'),
    exchange: await import('./exchange'),
    appData: await import('../shell/appData')
  });
}
