// JSON values in the web view's local storage, under the program's fixed keys.
import { nanoid } from 'nanoid';

export const STORAGE_KEYS = {
  deviceId: 'device-id',
  features: 'features',
  themeMode: 'theme-mode',
  themeFavLight: 'theme-fav-light',
  themeFavDark: 'theme-fav-dark',
  locale: 'locale',
  theme: 'theme',
  player: 'player',
  queue: 'queue',
  upnpServices: 'upnp-services',
  downloadQueue: 'downloadQueue',
  libraryPrefix: 'library:'
} as const;

function store(): Storage {
  return globalThis.localStorage;
}

/**
 * The parsed value under `key`, or undefined when the key is absent. Objects come back as a
 * fresh plain object; lists stay lists.
 */
export function getStoredJson<T = unknown>(key: string): T | undefined {
  const text = store().getItem(key);
  if (text === null) return undefined;
  const value: unknown = JSON.parse(text);
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    return { ...(value as Record<string, unknown>) } as T;
  }
  return value as T;
}

export function setStoredJson(key: string, value: unknown): void {
  store().setItem(key, JSON.stringify(value));
}

export function removeStored(key: string): void {
  store().removeItem(key);
}

/** Plain-text values (theme names, locale) are stored without JSON quoting. */
export function getStoredText(key: string): string | null {
  return store().getItem(key);
}

export function setStoredText(key: string, value: string): void {
  store().setItem(key, value);
}

/** Every value whose key begins with `prefix`, in the store's key order. */
export function listStoredByPrefix<T = unknown>(prefix: string): T[] {
  const storage = store();
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(prefix)) keys.push(key);
  }
  const values: T[] = [];
  for (const key of keys) {
    const value = getStoredJson<T>(key);
    if (value !== undefined) values.push(value);
  }
  return values;
}

/** Removes every key, those of other owners and of the analytics client included. */
export function clearStorage(): void {
  store().clear();
}

interface StoredDeviceId {
  id?: string;
}

// A damaged value must not stop the start-up: it reads as no id, and a new one replaces it.
function readDeviceId(): { stored: StoredDeviceId | undefined; id: string | undefined } {
  let stored: StoredDeviceId | undefined;
  try {
    stored = getStoredJson<StoredDeviceId>(STORAGE_KEYS.deviceId);
  } catch {
    console.warn('DEVICE ID | The stored value is not JSON and is replaced |', STORAGE_KEYS.deviceId);
    return { stored: undefined, id: undefined };
  }
  const id = stored !== null && typeof stored === 'object' && typeof stored.id === 'string' && stored.id !== '' ? stored.id : undefined;
  return { stored, id };
}

/** The installation's id: the platform name, "-" and five URL-safe random characters. */
export function getOrCreateDeviceId(platform: string): string {
  if (!platform) throw new Error('We do not accept on unknown platforms.');
  const { stored, id: storedId } = readDeviceId();
  console.info('DEVICE ID |', { STORAGE_KEY: STORAGE_KEYS.deviceId, stored });
  if (storedId !== undefined) return storedId;
  const id = `${platform}-${nanoid(5)}`;
  setStoredJson(STORAGE_KEYS.deviceId, { id });
  return id;
}

export function getDeviceId(): string {
  const { id } = readDeviceId();
  if (id === undefined) throw new Error('deviceId missing.');
  return id;
}
