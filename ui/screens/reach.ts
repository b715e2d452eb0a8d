// Reachability as the screens ask it: an item whose library is missing or no longer known counts
// as out of reach instead of failing the screen.
import { hasLibrary } from '../sources/libraries';
import { isLibraryAvailable, isLibraryReachable } from '../sources/reachability';

export function libraryReachable(libraryId: string | undefined): boolean {
  return libraryId !== undefined && hasLibrary(libraryId) && isLibraryReachable(libraryId);
}

export function libraryAvailable(libraryId: string | undefined): boolean {
  return libraryId !== undefined && hasLibrary(libraryId) && isLibraryAvailable(libraryId);
}
