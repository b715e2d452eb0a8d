import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { openLibraryDb } from './database/db';
import { installDispatcher, invoke } from './platform/ipc';
import { exposeForAutomation } from './shell/automation';
import { reportRouteError, runStartup, type StartupServices } from './shell/startup';
import { listLibraries } from './sources/libraries';

// Modules of other areas that may not be in the tree yet; wired for real once they are.
const pending = import.meta.glob([
  './database/demo.ts',
  './database/migrate.ts',
  './shell/appData.ts',
  './platform/window.ts',
  './platform/deepLink.ts'
]);

type Module = Record<string, (...args: never[]) => unknown>;

async function load(path: string): Promise<Module | undefined> {
  const importer = pending[path];
  return importer ? ((await importer()) as Module) : undefined;
}

async function services(): Promise<StartupServices> {
  const [demo, migrate, appData, windowModule, deepLink] = await Promise.all(
    ['./database/demo.ts', './database/migrate.ts', './shell/appData.ts', './platform/window.ts', './platform/deepLink.ts'].map(load)
  );
  const missing = (name: string) => () => Promise.reject(new Error(`${name} is not available`));
  return {
    currentWindow: () =>
      (windowModule?.getCurrentWindow as (() => ReturnType<StartupServices['currentWindow']>) | undefined)?.() ?? {
        hide: () => invoke('plugin:window|hide', { label: 'main' }),
        close: () => invoke('plugin:window|close', { label: 'main' })
      },
    initAppDataDirs: (appData?.initAppDataDirs as StartupServices['initAppDataDirs']) ?? (async () => {}),
    listLibraries,
    allowFolder: ({ path }) => invoke('allow_folder', { path }),
    isSchemeRegistered: (deepLink?.isRegistered as StartupServices['isSchemeRegistered']) ??
      ((scheme) => invoke<boolean>('plugin:deep-link|is_registered', { protocol: scheme })),
    getLaunchArgs: () => invoke<string[]>('get_launch_args'),
    seedDemoData: (demo?.seedDemoData as StartupServices['seedDemoData']) ?? missing('seedDemoData'),
    migrateLegacyDlna: (migrate?.migrateLegacyDlna as StartupServices['migrateLegacyDlna']) ?? missing('migrateLegacyDlna'),
    openDatabase: openLibraryDb
  };
}

// The router awaits this before it loads any layout.
export const init: ClientInit = async () => {
  installDispatcher();
  exposeForAutomation();
  await runStartup(await services());
};

export const handleError: HandleClientError = ({ error, event, status }) => reportRouteError({ error, event, status });
