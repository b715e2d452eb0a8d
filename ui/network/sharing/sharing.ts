// Sharing the library with another device: a fresh exchange file served by the export server,
// with the code both devices show. The file is removed again when sharing stops.
import { invoke } from '../../platform/ipc';
import { SYNC_EXPORT_FILE, removeAppDataFile, writeSyncExport } from '../../shell/appData';
import { buildImportDeepLink } from '../importLink';

export interface Share {
  url: string;
  code: string;
  link: string;
  /** The folder of the served file. */
  folder: string;
}

/** Ends this program's share, if any, and removes the file it served. */
export async function stopSharing(): Promise<void> {
  await invoke('stop_export_server');
  try {
    await removeAppDataFile(SYNC_EXPORT_FILE);
  } catch (failure) {
    console.debug('No sync export deleted.', failure);
  }
}

/** The server answers the JSON text of {code, url}. */
function parseStartReply(reply: unknown): { url: string; code: string } {
  const value: unknown = typeof reply === 'string' ? JSON.parse(reply) : reply;
  const { url, code } = (value ?? {}) as { url?: unknown; code?: unknown };
  if (typeof url !== 'string' || typeof code !== 'string') throw new Error(`Unexpected answer of start_export_server: ${JSON.stringify(reply)}`);
  return { url, code };
}

/** Writes the exchange file anew and serves it; a running share must have been stopped first. */
export async function serveLibrary(): Promise<Share> {
  const { folder, fullPath } = await writeSyncExport();
  const { url, code } = parseStartReply(await invoke('start_export_server', { fullPath }));
  return { url, code, link: buildImportDeepLink(url), folder };
}
