// Stand-in until the reachability check lands: no check, and the two reads the library screens use.
import { isGlobalOffline } from '../shell/connectivity';
import { getLibrary } from './libraries';

export async function checkAllLibraries(): Promise<void> {}

export function isLibraryReachable(libraryId: string): boolean {
  const library = getLibrary(libraryId);
  if (library.type === 'filesystem') return library.pathAvailable === true;
  if (isGlobalOffline()) return false;
  if (library.type === 'smb') return library.smbAvailable === true;
  return library.lanAvailable === true || library.tailscaleAvailable === true;
}

export function isLibraryAvailable(libraryId: string): boolean {
  return getLibrary(libraryId).enabled === true && isLibraryReachable(libraryId);
}
