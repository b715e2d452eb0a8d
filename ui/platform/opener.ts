// The desktop's default handlers for addresses and paths, within the opener's scopes: mailto,
// tel, http and https addresses, and the application's local data folder with what lies below.
import { invoke } from './ipc';

export async function openUrl(url: string | URL): Promise<void> {
  await invoke('plugin:opener|open_url', { url: String(url) });
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}
