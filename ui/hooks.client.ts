import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { openLibraryDb } from './database/db';
import { seedDemoData } from './database/demo';
import { migrateLegacyDlna } from './database/migrate';
import { isRegistered } from './platform/deepLink';
import { installDispatcher, invoke } from './platform/ipc';
import { getCurrentWindow } from './platform/window';
import { initAppDataDirs } from './shell/appData';
import { exposeForAutomation } from './shell/automation';
import { reportRouteError, runStartup, type StartupServices } from './shell/startup';
import { exposeSourcesForAutomation } from './sources/automation';
import { listLibraries } from './sources/libraries';

function services(): StartupServices {
  return {
    currentWindow: getCurrentWindow,
    initAppDataDirs,
    listLibraries,
    allowFolder: ({ path }) => invoke('allow_folder', { path }),
    isSchemeRegistered: isRegistered,
    getLaunchArgs: () => invoke<string[]>('get_launch_args'),
    seedDemoData,
    migrateLegacyDlna,
    openDatabase: openLibraryDb
  };
}

// The router awaits this before it loads any layout.
export const init: ClientInit = async () => {
  installDispatcher();
  exposeForAutomation();
  exposeSourcesForAutomation();
  await runStartup(services());
};

export const handleError: HandleClientError = ({ error, event, status }) => reportRouteError({ error, event, status });
