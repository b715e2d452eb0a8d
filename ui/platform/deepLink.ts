// Links of the program's own scheme (zelvic://...) handed to the running instance.
import { invoke, listen, type UnlistenFn } from './ipc';

export const NEW_URL_EVENT = 'deep-link://new-url';

/** Whether the desktop opens links of `scheme` with this program. */
export async function isRegistered(scheme: string): Promise<boolean> {
  return invoke<boolean>('plugin:deep-link|is_registered', { protocol: scheme });
}

/** The latest link the program was handed (a list of one URL), or null when there is none. */
export async function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}

/** Calls `handler` with the URLs of every link handed over from a later launch. */
export async function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(NEW_URL_EVENT, (event) => handler(event.payload));
}
