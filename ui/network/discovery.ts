// Device discovery: one SSDP search, the description behind every reply, and what the program
// keeps of them (media servers become libraries, OpenHome renderers entries of the renderer store).
import { listen } from '../platform/event';
import { invoke } from '../platform/ipc';
import { addRenderer, resetRenderers } from '../playback/rendererStore.svelte';
import { captureEvent } from '../shell/analytics';
import { iterateWith, withErrorReport } from '../shell/errors';
import { hostnameOf } from '../shell/values';
import { addLibrary, updateLibrary } from '../sources/libraries';
import { createDeviceClient, type DeviceDescription } from './upnp/deviceClient';

export const MEDIA_SERVER_TYPE = 'urn:schemas-upnp-org:device:MediaServer:1';
export const OPENHOME_SOURCE_TYPE = 'urn:av-openhome-org:device:Source:1';

export const isMediaServerType = (deviceType: unknown): boolean => deviceType === MEDIA_SERVER_TYPE;
export const isOpenHomeSourceType = (deviceType: unknown): boolean => deviceType === OPENHOME_SOURCE_TYPE;

export type ScanTarget = 'all' | 'libraries' | 'renderers';

export interface FoundDevice {
  device: DeviceDescription;
  deviceType: string | undefined;
  friendlyName: string | undefined;
  location: string;
  server: string;
  ip: string | null;
}

export type FoundDeviceCallback = (found: FoundDevice) => unknown;

interface SsdpResponse {
  location: string;
  search_target?: string;
  server: string;
  usn?: string;
}

/** One "ssdp-response": its description is fetched by a client of its own, then handed on. */
async function foundDevice(payload: unknown, onDevice: FoundDeviceCallback): Promise<void> {
  const { location, server } = JSON.parse(String(payload)) as SsdpResponse;
  const device = await createDeviceClient({ url: location }).getDeviceDescription();
  const ip = hostnameOf(location) ?? null;
  await onDevice({ device, deviceType: device.deviceType, friendlyName: device.friendlyName, location, server, ip });
}

function payloadText(payload: unknown): string {
  return typeof payload === 'string' ? payload : JSON.stringify(payload);
}

/** Listens for the replies of any running search; the answer removes the three listeners. */
export async function listenSsdpEvents(onDevice: FoundDeviceCallback): Promise<() => Promise<void>> {
  const onResponse = withErrorReport((payload: unknown) => foundDevice(payload, onDevice), { context: 'SSDP Response' });
  const onError = withErrorReport(
    (payload: unknown) => {
      throw new Error(payloadText(payload));
    },
    { context: 'SSDP Error' }
  );
  const removals = await Promise.all([
    listen<string>('ssdp-response', (message) => void onResponse(message.payload)),
    listen<unknown>('airplay-response', (message) => console.log('FOUND | AIRPLAY |', message.payload)),
    listen<unknown>('ssdp-error', (message) => void onError(message.payload))
  ]);
  return async () => {
    await iterateWith(removals, (remove) => remove());
  };
}

/**
 * One search of about five seconds. Description fetches still under way when it ends go on and
 * reach the callback later; a failed search is reported, never thrown.
 */
export async function runSsdpScan(onDevice: FoundDeviceCallback): Promise<void> {
  const stop = await listenSsdpEvents(onDevice);
  await withErrorReport(() => invoke('start_ssdp_raw_scan'), { context: 'SSDP Scan' })();
  await stop();
}

/** A media server already known as a library keeps its record; only a moved address follows it. */
function keepMediaServer(found: FoundDevice): void {
  const { library, added } = addLibrary({
    ...found.device,
    libraryId: found.device.UDN,
    type: 'dlna',
    href: found.location,
    server: found.server,
    ip: found.ip ?? undefined
  });
  if (added) return;
  const ip = found.ip ?? undefined;
  if (library.href === found.location && library.ip === ip) return;
  console.log('SSDP-SCAN | Library moved |', { libraryId: library.libraryId, from: library.href, to: found.location });
  updateLibrary(library.libraryId, { href: found.location, ip });
}

/** Resets the renderers to the local player, searches, and keeps what the target asks for. */
export async function scanNetwork(scanTarget: ScanTarget = 'all'): Promise<void> {
  resetRenderers();
  let libraries = 0;
  let renderers = 0;
  void captureEvent('ssdp_scan_setup', { scanTarget });
  console.log('SSDP-SCAN | Setup |', { scanTarget });
  await runSsdpScan((found) => {
    if (isMediaServerType(found.deviceType) && scanTarget !== 'renderers') {
      libraries++;
      keepMediaServer(found);
    } else if (isOpenHomeSourceType(found.deviceType) && scanTarget !== 'libraries') {
      renderers++;
      addRenderer({ ...found.device, location: found.location, server: found.server, ip: found.ip ?? undefined });
    }
  });
  void captureEvent('ssdp_devices_completed', {
    scan_target: scanTarget,
    libraries_count: libraries,
    renderers_count: renderers,
    total_count: libraries + renderers
  });
}
