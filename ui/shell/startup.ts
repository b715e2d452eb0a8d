// The start-up sequence the router awaits before it loads any layout, and its error hook.
import { captureError, captureEvent, identifyDevice, registerSuperProperties } from './analytics';
import { BUILD_INFO, superProperties } from './buildInfo';
import { forwardConsoleToLog } from './consoleLog';
import { initDesktop, type DesktopServices } from './desktop';
import { errorMessage } from './errors';
import { getDeviceId, getOrCreateDeviceId } from './storage';

export interface LaunchServices {
  getLaunchArgs(): Promise<string[]>;
  seedDemoData(): Promise<unknown>;
  migrateLegacyDlna(args: { targetIp: string; targetLibraryId: string }): Promise<unknown>;
}

export interface StartupServices extends DesktopServices, LaunchServices {
  openDatabase(): Promise<unknown>;
}

/** Acts on "--reset", "--demo" and "--migrate IP LIBRARY"; never fails. */
export async function handleLaunchArgs(services: LaunchServices): Promise<void> {
  try {
    const args = await services.getLaunchArgs();
    const reset = args.indexOf('--reset');
    if (reset >= 0) console.log('Reset triggered with file:', args[reset + 1]);
    if (args.includes('--demo')) await services.seedDemoData();
    const migrate = args.indexOf('--migrate');
    if (migrate >= 0 && args.length >= migrate + 3) {
      await services.migrateLegacyDlna({ targetIp: args[migrate + 1], targetLibraryId: args[migrate + 2] });
    }
  } catch (failure) {
    console.error('Failed to get launch args', failure);
  }
}

export async function runStartup(services: StartupServices): Promise<void> {
  const { platform, platformVersion, appVersion, isDebug, isMobile } = BUILD_INFO;
  const deviceId = getOrCreateDeviceId(platform);
  identifyDevice(deviceId, { name: deviceId });
  registerSuperProperties(superProperties());
  void captureEvent('hooks_start');
  await forwardConsoleToLog();
  console.info('Hooks Started:', { platform, platformVersion, appVersion, isDebug, isMobile, deviceId: getDeviceId() });
  await initDesktop(services);
  await handleLaunchArgs(services);
  await services.openDatabase();
  void captureEvent('hooks_completed');
}

export interface RouteFailure {
  error: unknown;
  event: { params?: Record<string, string>; url?: URL | string };
  status: number;
}

/** The router's hook for failures of routes once it runs. */
export function reportRouteError({ error, event, status }: RouteFailure): { message: string; status: number } {
  const message = errorMessage(error);
  const { params, url } = event;
  console.error('GLOBAL ERROR CATCH |', { status, message });
  captureError(error, { context: 'hooks.client', params, url: url?.toString() });
  return { message, status };
}
