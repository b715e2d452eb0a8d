// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearStorage,
  getDeviceId,
  getOrCreateDeviceId,
  getStoredJson,
  listStoredByPrefix,
  removeStored,
  setStoredJson
} from './storage';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('stored JSON values', () => {
  it.each([
    ['an object', { a: 1, nested: { b: [1, 2] } }],
    ['a list', [{ albumId: 'x', tracks: [] }, { albumId: 'y', tracks: [1] }]],
    ['a number', 3],
    ['a text', 'hello'],
    ['null', null]
  ])('reads back %s as it was written', (_, value) => {
    setStoredJson('k', value);
    expect(getStoredJson('k')).toEqual(value);
  });

  it('keeps a stored list a list', () => {
    setStoredJson('downloadQueue', [1, 2]);
    expect(Array.isArray(getStoredJson('downloadQueue'))).toBe(true);
  });

  it('returns a fresh object on every read', () => {
    setStoredJson('k', { a: 1 });
    const first = getStoredJson<{ a: number }>('k')!;
    first.a = 2;
    expect(getStoredJson('k')).toEqual({ a: 1 });
  });

  it('reads an absent key as undefined and raises on text that is not JSON', () => {
    expect(getStoredJson('missing')).toBeUndefined();
    localStorage.setItem('bad', '{nope');
    expect(() => getStoredJson('bad')).toThrow(SyntaxError);
  });

  it('removes one key and clears every key', () => {
    setStoredJson('a', 1);
    setStoredJson('b', 2);
    removeStored('a');
    expect(getStoredJson('a')).toBeUndefined();
    localStorage.setItem('theme-mode', 'dark');
    clearStorage();
    expect(localStorage.length).toBe(0);
  });

  it('lists only the keys under a prefix', () => {
    setStoredJson('library:one', { libraryId: 'one' });
    setStoredJson('libraries', { not: 'a library' });
    setStoredJson('library:two', { libraryId: 'two' });
    setStoredJson('device-id', { id: 'linux-aaaaa' });
    const ids = listStoredByPrefix<{ libraryId: string }>('library:').map((l) => l.libraryId);
    expect(ids.sort()).toEqual(['one', 'two']);
  });
});

describe('device id', () => {
  it('makes a new id once and reuses it', () => {
    const id = getOrCreateDeviceId('linux');
    expect(id).toMatch(/^linux-[A-Za-z0-9_-]{5}$/);
    expect(getStoredJson('device-id')).toEqual({ id });
    expect(getOrCreateDeviceId('linux')).toBe(id);
    expect(getDeviceId()).toBe(id);
  });

  it.each([
    ['an object without id', { other: 1 }],
    ['an empty id', { id: '' }],
    ['a bare text', 'linux-abcde'],
    ['null', null],
    ['a list', [{ id: 'linux-abcde' }]]
  ])('replaces %s', (_, stored) => {
    setStoredJson('device-id', stored);
    const id = getOrCreateDeviceId('linux');
    expect(id).toMatch(/^linux-.{5}$/);
    expect(getStoredJson('device-id')).toEqual({ id });
  });

  it.each([['{"id":'], ['linux-abcde'], ['']])('replaces the damaged text %j instead of failing the start', (text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('device-id', text);
    expect(() => getDeviceId()).toThrow('deviceId missing.');
    const id = getOrCreateDeviceId('linux');
    expect(id).toMatch(/^linux-.{5}$/);
    expect(getDeviceId()).toBe(id);
  });

  it('refuses a missing platform and reports a missing id', () => {
    expect(() => getOrCreateDeviceId('')).toThrow('We do not accept on unknown platforms.');
    expect(() => getDeviceId()).toThrow('deviceId missing.');
    setStoredJson('device-id', {});
    expect(() => getDeviceId()).toThrow('deviceId missing.');
  });
});
