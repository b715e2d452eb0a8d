// Stand-in until the reachability module lands: playable addresses of folder libraries and of
// media servers on the LAN, whether a library can be reached by its stored flags, and a check
// that checks nothing.
import { isGlobalOffline } from '../shell/connectivity';
import { getLibrary } from './libraries';

export const NO_MEDIA = 'No media is available to play the track.';

export interface ResolvableTrack {
  trackId?: string;
  libraryId?: string;
  sourceRef?: string;
  title?: string;
  [field: string]: unknown;
}

export async function checkAllLibraries(): Promise<void> {}

export function isLibraryReachable(libraryId: string): boolean {
  const library = getLibrary(libraryId);
  if (library.type === 'filesystem') return library.pathAvailable === true;
  if (isGlobalOffline()) return false;
  if (library.type === 'smb') return library.smbAvailable === true;
  return library.lanAvailable === true || library.tailscaleAvailable === true;
}

export async function resolveHref<T extends ResolvableTrack>(track: T): Promise<T & { href: string }> {
  const library = getLibrary(track.libraryId as string);
  if (library.type === 'filesystem' && library.pathAvailable) {
    const href = `file://${track.sourceRef}`;
    console.debug('RESOLVE HREF | FILESYSTEM |', { title: track.title, href });
    return { ...track, href };
  }
  if (library.lanAvailable) {
    const href = `http://${library.ip}:8200/MediaItems/${track.sourceRef}`;
    console.debug('RESOLVE HREF | LAN |', { title: track.title, href });
    return { ...track, href };
  }
  throw new Error(NO_MEDIA);
}
