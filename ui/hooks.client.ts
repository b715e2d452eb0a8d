import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { openLibraryDb } from './database/db';
import { seedDemoData } from './database/demo';
import { migrateLegacyDlna } from './database/migrate';
import { isRegistered } from './platform/deepLink';
import { installDispatcher, invoke } from './platform/ipc';
import { getCurrentWindow } from './platform/window';
import { initAppDataDirs } from './shell/appData';
import { registerAutomationHooks } from './shell/automation';
import { reportRouteError, runStartup, type StartupServices } from './shell/startup';
import { listLibraries } from './sources/libraries';
import { allowFolder } from './sources/scan';

function services(): StartupServices {
  return {
    currentWindow: getCurrentWindow,
    initAppDataDirs,
    listLibraries,
    // A library without a root path is refused by the host like any other failed grant.
    allowFolder: ({ path }) => allowFolder({ path: path as string }),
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
  registerAutomationHooks();
  await runStartup(services());
};

export const handleError: HandleClientError = ({ error, event, status }) => reportRouteError({ error, event, status });
