// The desktop's credential store, for secrets that must not sit in the page's own storage.
// Entries are the program's own, found by key; failures reject with the host's text
// ("Credential store error: ..." when the store cannot be reached).
import { invoke } from './ipc';

/** The stored value, or null when the key has none. */
export function getSecret(key: string): Promise<string | null> {
  return invoke<string | null>('plugin:secret|get', { key });
}

/** Stores or replaces the value of `key`; `label` is what the desktop's keyring shows. */
export async function setSecret(key: string, value: string, label?: string): Promise<void> {
  await invoke('plugin:secret|set', { key, value, label });
}

/** Whether an entry was removed. */
export function deleteSecret(key: string): Promise<boolean> {
  return invoke<boolean>('plugin:secret|delete', { key });
}
