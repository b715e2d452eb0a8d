// Which libraries can be reached now, and where a track can be played from at this moment.
// Tracks store no address: it is built here from the library, the track's `sourceRef` and the
// flags the last check left on the library record.
import { exists } from '../platform/fs';
import { selectedRenderer } from '../playback/rendererStore.svelte';
import { captureError } from '../shell/analytics';
import { getOfflineTrackHref, offlineTrackExists } from '../shell/appData';
import { connectivity } from '../shell/connectivity';
import { errorMessage } from '../shell/errors';
import { pingUrl } from '../shell/http';
import { isTrackKeptOffline } from './downloadRecords';
import { getLibrary, hasLibrary, listLibraries, updateLibrary, type LibraryRecord } from './libraries';
import { smbHref } from './listers';

export const NO_MEDIA = 'No media is available to play the track.';
export const MEDIA_SERVER_PORT = 8200;
export const LAN_PING_TIMEOUT = 1000;
export const TAILSCALE_PING_TIMEOUT = 4000;
const LOCAL_RENDERER_HREF = 'local';

type Flags = Pick<LibraryRecord, 'lanAvailable' | 'tailscaleAvailable' | 'pathAvailable'>;
export type CheckResult = Flags & Pick<LibraryRecord, 'friendlyName' | 'type'>;

// ---- checks ----

export async function pingMediaServer({ ip, timeout = LAN_PING_TIMEOUT }: { ip?: string; timeout?: number }): Promise<boolean> {
  if (!ip || connectivity.isRawOffline) return false;
  return pingUrl(`http://${ip}:${MEDIA_SERVER_PORT}`, { timeout });
}

/** Stores flags that changed; a library deleted while it was being checked is left alone. */
function storeFlags(libraryId: string, flags: Flags): void {
  if (!hasLibrary(libraryId)) return;
  const current = getLibrary(libraryId);
  if (Object.entries(flags).every(([key, value]) => current[key] === value)) return;
  updateLibrary(libraryId, flags);
}

export async function checkLibrary(library: LibraryRecord): Promise<CheckResult | undefined> {
  const { libraryId, type, friendlyName } = library;
  const about = { type, friendlyName };
  switch (type) {
    case 'dlna': {
      console.debug('CONNECTIVITY | Check | LAN |', about, library.ip);
      const lanAvailable = await pingMediaServer({ ip: library.ip, timeout: LAN_PING_TIMEOUT });
      storeFlags(libraryId, { lanAvailable });
      console.debug('CONNECTIVITY | Check | Tailscale |', about, library.tailscaleIp);
      const tailscaleAvailable = await pingMediaServer({ ip: library.tailscaleIp, timeout: TAILSCALE_PING_TIMEOUT });
      storeFlags(libraryId, { tailscaleAvailable });
      return { friendlyName, type, lanAvailable, tailscaleAvailable };
    }
    case 'filesystem': {
      const pathAvailable = library.rootPath ? await exists(library.rootPath) : false;
      storeFlags(libraryId, { pathAvailable });
      return { friendlyName, type, pathAvailable };
    }
    default:
      return undefined;
  }
}

const UNREACHABLE: Record<string, Flags> = {
  dlna: { lanAvailable: false, tailscaleAvailable: false },
  filesystem: { pathAvailable: false }
};

/** Libraries whose last check failed: each failure is reported when it starts, not every cycle. */
const failing = new Set<string>();
let cycle: Promise<void> | undefined;

async function checkAll(): Promise<void> {
  for (const library of listLibraries({ enabled: true })) {
    try {
      await checkLibrary(library);
      failing.delete(library.libraryId);
    } catch (failure) {
      const unreachable = UNREACHABLE[library.type];
      if (unreachable) storeFlags(library.libraryId, unreachable);
      if (failing.has(library.libraryId)) continue;
      failing.add(library.libraryId);
      console.warn('CONNECTIVITY | Check failed |', library.libraryId, errorMessage(failure));
      captureError(failure, { context: 'CONNECTIVITY | Check', libraryId: library.libraryId, type: library.type });
    }
  }
}

/**
 * Checks every enabled library, one after the other. A call while a cycle runs starts none and
 * answers the running one, so slow peers never pile cycles up.
 */
export function checkAllLibraries(): Promise<void> {
  if (cycle) return cycle;
  cycle = checkAll().finally(() => {
    cycle = undefined;
  });
  return cycle;
}

/** Unknown ids (a track whose library was deleted) are unreachable. */
export function isLibraryReachable(libraryId: string): boolean {
  if (!hasLibrary(libraryId)) return false;
  const library = getLibrary(libraryId);
  if (library.type === 'filesystem') return library.pathAvailable === true;
  if (connectivity.isGlobalOffline) return false;
  if (library.type === 'smb') return library.smbAvailable === true;
  return library.lanAvailable === true || library.tailscaleAvailable === true;
}

export function isLibraryAvailable(libraryId: string): boolean {
  console.debug('CHECK LIBRARY AVAILABLE |', { library: { libraryId } });
  return hasLibrary(libraryId) && getLibrary(libraryId).enabled === true && isLibraryReachable(libraryId);
}

// ---- playable addresses ----

export interface PlayableTrack {
  trackId: string;
  libraryId?: string;
  sourceRef?: string;
  title?: string;
  href?: string;
  [field: string]: unknown;
}

function encodePath(path: string): string {
  return path.split('/').map(encodeURIComponent).join('/');
}

export function mediaItemHref(ip: string, sourceRef: string): string {
  return `http://${ip}:${MEDIA_SERVER_PORT}/MediaItems/${encodePath(sourceRef)}`;
}

/** The address the track can be played from now; throws `NO_MEDIA` when there is none. */
export async function resolveHref<T extends PlayableTrack>(track: T): Promise<T & { href: string }> {
  const renderer = selectedRenderer()?.href ?? LOCAL_RENDERER_HREF;
  const onLocalPlayer = renderer === LOCAL_RENDERER_HREF;
  const keptOffline = await isTrackKeptOffline(track.trackId);
  console.debug('RESOLVE HREF | CHECK |', { renderer, offline: keptOffline });
  const withHref = (href: string) => ({ ...track, href });
  const { title, sourceRef } = track;

  // A renderer on the network can reach neither the offline copy nor this computer's files.
  if (onLocalPlayer && keptOffline && (await offlineTrackExists(track.trackId))) {
    const href = await getOfflineTrackHref(track.trackId);
    console.log('RESOLVE HREF | OFFLINE |', title, href);
    return withHref(href);
  }
  const library = track.libraryId !== undefined && hasLibrary(track.libraryId) ? getLibrary(track.libraryId) : undefined;
  if (library && sourceRef) {
    if (library.type === 'filesystem' && library.pathAvailable === true && onLocalPlayer) {
      const href = `file://${sourceRef}`;
      console.log('RESOLVE HREF | FILESYSTEM |', { title, href });
      return withHref(href);
    }
    if (library.type === 'smb' && library.smbAvailable === true) {
      const href = smbHref(library.libraryId, sourceRef);
      console.log('RESOLVE HREF | SMB |', title, href);
      return withHref(href);
    }
    if (library.lanAvailable === true && library.ip) {
      const href = mediaItemHref(library.ip, sourceRef);
      console.log('RESOLVE HREF | LAN |', title, href);
      return withHref(href);
    }
    if (library.tailscaleAvailable === true && library.tailscaleIp) {
      const href = mediaItemHref(library.tailscaleIp, sourceRef);
      console.log('RESOLVE HREF | TAILSCALE |', title, href);
      return withHref(href);
    }
  }
  throw new Error(NO_MEDIA);
}
