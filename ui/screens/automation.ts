// Under WebDriver automation (end-to-end tests and the screens' benchmark) the library screens'
// modules and the router are reachable from the page's global scope. Never set up otherwise.
export function exposeScreensForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicScreens?: () => Promise<unknown> }).__zelvicScreens = async () => ({
    likes: await import('./likes'),
    playlists: await import('./playlists'),
    libraryStats: await import('./libraryStats'),
    player: await import('../playback/playerStore.svelte'),
    reachability: await import('../sources/reachability'),
    connectivity: await import('../shell/connectivity'),
    navigation: await import('$app/navigation')
  });
}
