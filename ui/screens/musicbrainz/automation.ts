// Under WebDriver automation (end-to-end tests) the services' addresses point at a closed port on
// loopback, so no test of any screen reaches the real services; a test that needs them sets its
// stand-in's addresses here. Never set up otherwise.
import { configureMusicBrainzServices } from './settings';

const NOWHERE = 'https://127.0.0.1:9';

export function exposeMusicBrainzForAutomation(): void {
  if (globalThis.navigator?.webdriver !== true) return;
  configureMusicBrainzServices({ musicBrainzUrl: NOWHERE, coverArtArchiveUrl: NOWHERE });
  (globalThis as { __zelvicMusicBrainz?: () => Promise<unknown> }).__zelvicMusicBrainz = async () => ({
    settings: await import('./settings'),
    client: await import('./client')
  });
}
