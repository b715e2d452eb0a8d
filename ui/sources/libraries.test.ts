import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../database/testSupport';
import { addLibrary, clearLibraries, getEnabledLibraryIds, hasLibrary, listLibraries, mergeDiscoveredLibraries, reloadLibraries } from './libraries';

vi.stubGlobal('localStorage', new MemoryStorage());

beforeEach(() => {
  localStorage.clear();
  reloadLibraries();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('the libraries', () => {
  it('list enabled ones first, each group by import time, never-imported ones last', () => {
    addLibrary({ libraryId: 'off-new', type: 'dlna', importedAt: '2024-05-01 10:00' });
    addLibrary({ libraryId: 'on-never', type: 'dlna', enabled: true });
    addLibrary({ libraryId: 'on-2024', type: 'smb', enabled: true, importedAt: '2024-01-02 10:00' });
    addLibrary({ libraryId: 'on-2023', type: 'filesystem', enabled: true, importedAt: '2023-12-31 23:59' });
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['on-2023', 'on-2024', 'on-never', 'off-new']);
    expect(listLibraries({ enabled: false }).map((l) => l.libraryId)).toEqual(['off-new']);
    expect(listLibraries({ type: 'dlna' }).map((l) => l.libraryId)).toEqual(['on-never', 'off-new']);
    expect(getEnabledLibraryIds()).toEqual(['on-never', 'on-2024', 'on-2023']);
  });

  it('are kept in local storage under their ids and read back in storage order', () => {
    const { library, added } = addLibrary({ libraryId: 'uuid:a', type: 'dlna', friendlyName: 'A' });
    expect(added).toBe(true);
    expect(library).toEqual({ friendlyName: 'A', libraryId: 'uuid:a', type: 'dlna', enabled: false });
    expect(JSON.parse(localStorage.getItem('library:uuid:a')!)).toEqual(library);
    reloadLibraries();
    expect(hasLibrary('uuid:a')).toBe(true);
  });

  it('refuse a record without id or type, and return a known one unchanged', () => {
    addLibrary({ libraryId: 'known', type: 'dlna', friendlyName: 'First' });
    expect(() => addLibrary({ type: 'dlna' })).toThrow('CRITICAL | addLibrary requires a libraryId');
    expect(() => addLibrary({ libraryId: 'new' })).toThrow('CRITICAL | addLibrary requires a type');
    expect(addLibrary({ libraryId: 'known', friendlyName: 'Second' })).toMatchObject({ added: false, library: { friendlyName: 'First' } });
  });

  it('merge a known server by its address only and add new ones enabled', () => {
    addLibrary({ libraryId: 'known', type: 'dlna', friendlyName: 'Mine', ip: '10.0.0.1' });
    mergeDiscoveredLibraries([
      { libraryId: 'known', type: 'dlna', friendlyName: 'Theirs' },
      { libraryId: 'new', type: 'dlna' }
    ]);
    expect(listLibraries()).toEqual([
      { libraryId: 'new', type: 'dlna', enabled: true },
      { friendlyName: 'Mine', libraryId: 'known', type: 'dlna', enabled: false }
    ]);
    expect(JSON.parse(localStorage.getItem('library:known')!)).not.toHaveProperty('ip');
  });

  it('are all removed by clearLibraries, other keys kept', () => {
    addLibrary({ libraryId: 'a', type: 'dlna' });
    localStorage.setItem('library:stray', '{');
    localStorage.setItem('theme', 'dark');
    clearLibraries();
    expect(listLibraries()).toEqual([]);
    expect([...Array(localStorage.length).keys()].map((i) => localStorage.key(i))).toEqual(['theme']);
  });
});
