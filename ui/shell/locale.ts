// The interface language: stored under "locale", else taken from the web view's language.
import { derived, get, writable } from 'svelte/store';
import { dictionaries, type Messages } from './i18n';
import { STORAGE_KEYS, getStoredText, setStoredText } from './storage';

export const supportedLocales = ['en', 'it'] as const;

export function initialLocale(): string {
  const stored = getStoredText(STORAGE_KEYS.locale);
  if (stored !== null) return stored;
  try {
    const preferred = globalThis.navigator?.language?.slice(0, 2);
    if (preferred && (supportedLocales as readonly string[]).includes(preferred)) return preferred;
  } catch {
    // An unreadable language falls back to English.
  }
  return 'en';
}

/** The current locale; screens that subscribe are redrawn when it changes. */
export const locale = writable(initialLocale());

export function messagesFor(code: string): Messages {
  return Object.hasOwn(dictionaries, code) ? dictionaries[code] : dictionaries.en;
}

/** The current dictionary as a store, for screens. */
export const messages = derived(locale, messagesFor);

export function getLocale(): string {
  return get(locale);
}

/** Any value is taken, also one without a dictionary. */
export function setLocale(code: string): void {
  locale.set(code);
  setStoredText(STORAGE_KEYS.locale, code);
}

export function getMessages(): Messages {
  return messagesFor(getLocale());
}
