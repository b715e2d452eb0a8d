// Colour themes: a mode, a favourite light and dark theme, and the desktop's preference.
import { writable, type Writable } from 'svelte/store';
import { STORAGE_KEYS, getStoredText, setStoredText } from './storage';

export const LIGHT_THEMES = ['bumblebee', 'cupcake', 'light', 'pastel', 'nord', 'winter'] as const;
export const DARK_THEMES = ['abyss', 'coffee', 'dark', 'dim', 'forest', 'night', 'sunset', 'synthwave'] as const;

export type ThemeMode = 'auto' | 'light' | 'dark';

export interface ThemeState {
  mode: ThemeMode | string;
  favLight: string;
  favDark: string;
  system: 'light' | 'dark';
}

const DEFAULTS: ThemeState = { mode: 'auto', favLight: 'bumblebee', favDark: 'night', system: 'light' };

export const themeState: Writable<ThemeState> = writable({ ...DEFAULTS });

export function appliedTheme({ mode, favLight, favDark, system }: ThemeState): string {
  if (mode === 'auto') return system === 'dark' ? favDark : favLight;
  if (mode === 'dark') return favDark;
  return favLight;
}

function storedOr(key: string, fallback: string): string {
  return getStoredText(key) || fallback;
}

let started = false;

/** Loads the stored choice, follows the desktop's preference and keeps the theme applied and stored. */
export function initTheme(): Writable<ThemeState> {
  if (started) return themeState;
  started = true;
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  themeState.set({
    mode: storedOr(STORAGE_KEYS.themeMode, DEFAULTS.mode),
    favLight: storedOr(STORAGE_KEYS.themeFavLight, DEFAULTS.favLight),
    favDark: storedOr(STORAGE_KEYS.themeFavDark, DEFAULTS.favDark),
    system: query?.matches ? 'dark' : 'light'
  });
  query?.addEventListener('change', (event) => {
    themeState.update((state) => ({ ...state, system: event.matches ? 'dark' : 'light' }));
  });
  themeState.subscribe((state) => {
    globalThis.document?.documentElement.setAttribute('data-theme', appliedTheme(state));
    setStoredText(STORAGE_KEYS.themeMode, state.mode);
    setStoredText(STORAGE_KEYS.themeFavLight, state.favLight);
    setStoredText(STORAGE_KEYS.themeFavDark, state.favDark);
  });
  return themeState;
}
