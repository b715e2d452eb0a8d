// Under WebDriver automation (end-to-end tests and the import benchmark) the library-source
// modules are reachable from the page's global scope, so they can be driven in the real web
// view. Never set up otherwise.
export function exposeSourcesForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicSources?: () => Promise<unknown> }).__zelvicSources = async () => ({
    libraries: await import('./libraries'),
    scan: await import('./scan'),
    listers: await import('./listers'),
    tags: await import('./tags'),
    import: await import('./import'),
    reachability: await import('./reachability'),
    downloads: await import('./downloads.svelte'),
    secret: await import('../platform/secret')
  });
}
