// The page's two wrappers of the native folder commands: the walk that streams album folders,
// and the grant that opens a chosen folder to the page's file operations.
import { Channel, invoke } from '../platform/ipc';

export interface ScanItem {
  /** The file's full path (same as `path`). */
  id: string;
  /** The file name with its extension. */
  title: string;
  path: string;
}

/** One folder that directly holds audio files. */
export interface ScanFolder {
  id: string;
  title: string;
  path: string;
  items: ScanItem[];
}

export interface ScanSummary {
  total_folders: number;
  total_files: number;
}

export interface ScanOptions {
  /**
   * The library that `rootPath` is a folder of: links that lead back up to the folder, above
   * it or out of the library are then not followed, so the library does not come back in it.
   */
  libraryRoot?: string;
}

/**
 * Walks `rootPath` natively; every folder message reaches `onFolder` as it arrives, and all of
 * them arrive before the call's reply. A failed walk rejects with the host's text.
 */
export async function scanFilesystem(
  rootPath: string,
  onFolder?: (folder: ScanFolder) => void,
  { libraryRoot }: ScanOptions = {}
): Promise<{ folders: ScanFolder[] }> {
  const folders: ScanFolder[] = [];
  const channel = new Channel<ScanFolder>((folder) => {
    folders.push(folder);
    onFolder?.(folder);
  });
  try {
    await invoke<ScanSummary>('scan_filesystem', { rootPath, onEvent: channel, ...(libraryRoot === undefined ? {} : { libraryRoot }) });
  } finally {
    channel.close();
  }
  return { folders };
}

/** Lets the page read the folder and everything below it, until the program ends. */
export function allowFolder({ path }: { path: string }): Promise<unknown> {
  return invoke('allow_folder', { path });
}
