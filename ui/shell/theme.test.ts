// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

// A stand-in for the desktop's colour-scheme preference that a test can switch.
function fakePreference(dark: boolean) {
  const listeners: ((e: { matches: boolean }) => void)[] = [];
  const query = { matches: dark, addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.push(fn) };
  vi.stubGlobal('matchMedia', () => query);
  return (next: boolean) => {
    query.matches = next;
    for (const fn of listeners) fn({ matches: next });
  };
}

async function start(stored: Record<string, string> = {}, dark = false) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  document.documentElement.setAttribute('data-theme', 'light');
  const switchTo = fakePreference(dark);
  vi.resetModules();
  const theme = await import('./theme');
  return { theme, state: theme.initTheme(), switchTo };
}

const applied = () => document.documentElement.getAttribute('data-theme');

beforeEach(() => vi.unstubAllGlobals());

describe('initTheme', () => {
  it('applies and stores the defaults on a first start', async () => {
    await start();
    expect(applied()).toBe('bumblebee');
    expect(['theme-mode', 'theme-fav-light', 'theme-fav-dark'].map((k) => localStorage.getItem(k))).toEqual(['auto', 'bumblebee', 'night']);
  });

  it('follows the desktop turning dark in mode auto', async () => {
    const { switchTo } = await start({ 'theme-fav-dark': 'dim' });
    switchTo(true);
    expect(applied()).toBe('dim');
    switchTo(false);
    expect(applied()).toBe('bumblebee');
  });

  it.each([
    ['light', false, 'cupcake'],
    ['light', true, 'cupcake'],
    ['dark', false, 'forest'],
    ['something', true, 'cupcake']
  ])('in mode %s with a dark desktop %s applies %s', async (mode, dark, theme) => {
    await start({ 'theme-mode': mode, 'theme-fav-light': 'cupcake', 'theme-fav-dark': 'forest' }, dark);
    expect(applied()).toBe(theme);
  });

  it('applies a stored name outside the lists unchanged', async () => {
    await start({ 'theme-mode': 'light', 'theme-fav-light': 'dracula' });
    expect(applied()).toBe('dracula');
  });

  it('re-applies and stores every change of the settings page', async () => {
    const { state } = await start();
    state.update((s) => ({ ...s, mode: 'dark', favDark: 'synthwave' }));
    expect(applied()).toBe('synthwave');
    expect(localStorage.getItem('theme-mode')).toBe('dark');
    expect(localStorage.getItem('theme-fav-dark')).toBe('synthwave');
    expect(get(state).system).toBe('light');
  });
});
