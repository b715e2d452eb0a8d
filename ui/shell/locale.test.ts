// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { en } from './i18n/en';
import { it as italian } from './i18n/it';

async function fresh({ stored, language }: { stored?: string; language?: string }) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('locale', stored);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(language ?? 'en-US');
  vi.resetModules();
  return import('./locale');
}

describe('the current locale', () => {
  it.each([
    ['Italian of Switzerland', { language: 'it-CH' }, 'it', 'Sfoglia'],
    ['French', { language: 'fr-FR' }, 'en', 'Browse'],
    ['a stored locale', { stored: 'it', language: 'en-GB' }, 'it', 'Sfoglia'],
    ['a stored locale without dictionary', { stored: 'fr', language: 'it-IT' }, 'fr', 'Browse']
  ])('starts from %s', async (_, setup, code, browse) => {
    const l = await fresh(setup);
    expect(l.getLocale()).toBe(code);
    expect(l.getMessages().dock.browse).toBe(browse);
  });

  it('leaves "locale" unwritten until it is set', async () => {
    await fresh({ language: 'fr' });
    expect(localStorage.getItem('locale')).toBeNull();
  });

  it('switches the dictionary at once and stores the choice', async () => {
    const l = await fresh({});
    const labels: string[] = [];
    const stop = l.messages.subscribe((m) => labels.push(m.dock.history));
    l.setLocale('it');
    stop();
    expect(labels).toEqual(['History', 'Cronologia']);
    expect(localStorage.getItem('locale')).toBe('it');
    expect(get(l.locale)).toBe('it');
    const again = await import('./locale');
    expect(again.getLocale()).toBe('it');
  });

  it('falls back to English for a locale named like an object member', async () => {
    const l = await fresh({ stored: 'constructor' });
    expect(l.getMessages()).toEqual(en);
    expect(l.supportedLocales).toEqual(['en', 'it']);
  });
});

describe('the dictionaries', () => {
  function keys(messages: object): string[] {
    return Object.entries(messages).flatMap(([section, texts]) => Object.keys(texts).map((k) => `${section}.${k}`));
  }

  it('have the same 37 keys, each with a text', () => {
    expect(keys(en)).toHaveLength(37);
    expect(keys(italian)).toEqual(keys(en));
    for (const dict of [en, italian]) {
      for (const texts of Object.values(dict)) for (const text of Object.values(texts)) expect(text).not.toBe('');
    }
  });

  it('carry the product name in the welcome texts', () => {
    expect(en.welcome.body).toBe('Welcome to Zelvic. Start by adding a music library below.');
    expect(italian.welcome.body).toBe('Benvenuto in Zelvic. Inizia aggiungendo una libreria musicale qui sotto.');
  });
});
