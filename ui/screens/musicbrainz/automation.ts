// Under WebDriver automation (end-to-end tests) the service addresses can be pointed at a
// stand-in on loopback. Never set up otherwise.
export function exposeMusicBrainzForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  (globalThis as { __zelvicMusicBrainz?: () => Promise<unknown> }).__zelvicMusicBrainz = async () => ({
    settings: await import('./settings'),
    client: await import('./client')
  });
}
