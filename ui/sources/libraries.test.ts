import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../database/db';
import { MemoryStorage } from '../database/testSupport';

// The desktop's credential store, in memory; `down` makes every call fail as without a keyring.
// `slowReads` holds every read back until it is let go.
const keyring = vi.hoisted(() => ({
  entries: new Map<string, string>(),
  down: false,
  calls: [] as string[],
  slowReads: undefined as Promise<void> | undefined
}));
vi.mock('../platform/secret', () => {
  const reach = async (call: string) => {
    keyring.calls.push(call);
    if (call.startsWith('get ') && keyring.slowReads) await keyring.slowReads;
    if (keyring.down) throw 'Credential store error: The name is not activatable';
  };
  return {
    getSecret: (key: string) => reach(`get ${key}`).then(() => keyring.entries.get(key) ?? null),
    setSecret: (key: string, value: string) => reach(`set ${key}`).then(() => void keyring.entries.set(key, value)),
    deleteSecret: (key: string) => reach(`delete ${key}`).then(() => keyring.entries.delete(key))
  };
});

import {
  addLibrary,
  clearLibraries,
  damagedLibraries,
  deleteLibrary,
  getEnabledLibraryIds,
  getLibrary,
  hasLibrary,
  librariesReady,
  librariesStore,
  listLibraries,
  markLibraryImported,
  markLibraryScanned,
  mergeDiscoveredLibraries,
  reloadLibraries,
  removeDamagedLibrary,
  updateLibrary,
  type LibraryRecord
} from './libraries';

vi.stubGlobal('localStorage', new MemoryStorage());

const stored = (id: string) => {
  const text = localStorage.getItem(`library:${id}`);
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};
const put = (record: Record<string, unknown>) => localStorage.setItem(`library:${record.libraryId}`, JSON.stringify(record));

beforeEach(async () => {
  localStorage.clear();
  keyring.entries.clear();
  keyring.down = false;
  keyring.calls.length = 0;
  keyring.slowReads = undefined;
  reloadLibraries();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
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

describe('damaged stored entries', () => {
  const DAMAGED: [string, string][] = [
    ['text that is not JSON', '{"libraryId":'],
    ['null', 'null'],
    ['a text', '"uuid:a"'],
    ['a list', '[{"libraryId":"uuid:a","type":"dlna"}]'],
    ['an object without id', '{"type":"dlna","enabled":true}']
  ];

  it.each(DAMAGED)('skips %s with a warning naming its key; the other libraries and the start go on', (_case, text) => {
    put({ libraryId: 'good', type: 'filesystem', rootPath: '/music', enabled: true });
    localStorage.setItem('library:broken', text);
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['good']);
    expect(getEnabledLibraryIds()).toEqual(['good']);
    expect(listLibraries({ type: 'filesystem' })).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('LIBRARIES |', expect.stringContaining('cannot be read'), 'library:broken');
    expect(get(damagedLibraries)).toEqual([{ key: 'library:broken', text }]);
  });

  it('stay in storage until the user removes them', () => {
    localStorage.setItem('library:broken', '{');
    expect(listLibraries()).toEqual([]);
    addLibrary({ libraryId: 'new', type: 'dlna' });
    expect(localStorage.getItem('library:broken')).toBe('{');
    removeDamagedLibrary('library:new');
    expect(stored('new')).not.toBeNull();
    removeDamagedLibrary('library:broken');
    expect(localStorage.getItem('library:broken')).toBeNull();
    expect(get(damagedLibraries)).toEqual([]);
  });
});

describe('addLibrary', () => {
  it.each([
    [{ type: 'dlna' }, 'CRITICAL | addLibrary requires a libraryId'],
    [{ libraryId: '', type: 'dlna' }, 'CRITICAL | addLibrary requires a libraryId'],
    [{ libraryId: 'uuid:new' }, 'CRITICAL | addLibrary requires a type']
  ])('refuses %j', (record, text) => {
    expect(() => addLibrary(record as Partial<LibraryRecord>)).toThrow(text);
    expect(localStorage.length).toBe(0);
  });

  it('stores a new record under its key, other fields first, disabled unless told otherwise', () => {
    const seen: LibraryRecord[][] = [];
    const stop = librariesStore.subscribe((list) => seen.push([...list]));
    const { library, added } = addLibrary({ type: 'dlna', libraryId: 'uuid:a', friendlyName: 'Server', ip: '10.0.0.2' });
    stop();
    expect(added).toBe(true);
    expect(localStorage.getItem('library:uuid:a')).toBe(
      '{"friendlyName":"Server","ip":"10.0.0.2","libraryId":"uuid:a","type":"dlna","enabled":false}'
    );
    expect(library).toEqual(stored('uuid:a'));
    expect(seen.at(-1)).toEqual([library]);
    expect(console.log).toHaveBeenCalledWith('ADD LIBRARY |', 'dlna', 'uuid:a');
  });

  it('hands back a known id unchanged, whatever the new record says, and writes nothing', () => {
    const first = addLibrary({ libraryId: 'uuid:a', type: 'dlna', friendlyName: 'First' }).library;
    const before = localStorage.getItem('library:uuid:a');
    expect(addLibrary({ libraryId: 'uuid:a', type: 'smb', friendlyName: 'Other' })).toEqual({ library: first, added: false });
    expect(addLibrary({ libraryId: 'uuid:a' })).toEqual({ library: first, added: false });
    expect(localStorage.getItem('library:uuid:a')).toBe(before);
    expect(listLibraries()).toHaveLength(1);
  });
});

describe('listLibraries', () => {
  beforeEach(() => {
    addLibrary({ libraryId: 'never', type: 'dlna', enabled: true });
    addLibrary({ libraryId: 'off', type: 'filesystem', enabled: false, importedAt: '2020-01-01 00:00' });
    addLibrary({ libraryId: 'jan-2024', type: 'dlna', enabled: true, importedAt: '2024-01-02 10:00' });
    addLibrary({ libraryId: 'dec-2023', type: 'filesystem', enabled: true, importedAt: '2023-12-31 23:59' });
    addLibrary({ libraryId: 'off-never', type: 'dlna' });
  });

  it.each([
    [{}, ['dec-2023', 'jan-2024', 'never', 'off', 'off-never']],
    [{ enabled: false }, ['off', 'off-never']],
    [{ enabled: true }, ['dec-2023', 'jan-2024', 'never']],
    [{ type: 'filesystem' as const }, ['dec-2023', 'off']],
    [{ type: 'dlna' as const, enabled: false }, ['off-never']]
  ])('with %j lists enabled ones first, each group by import time', (filter, ids) => {
    expect(listLibraries(filter).map((l) => l.libraryId)).toEqual(ids);
  });

  it('keeps store order for the lookups', () => {
    expect(getEnabledLibraryIds()).toEqual(['never', 'jan-2024', 'dec-2023']);
    expect([hasLibrary('off'), hasLibrary('missing')]).toEqual([true, false]);
    expect(getLibrary('off').type).toBe('filesystem');
    expect(() => getLibrary('missing')).toThrow('CRITICAL | Library not found | id: missing url: ');
  });

  it('reads the stored records back in storage order after a reload', () => {
    reloadLibraries();
    expect(getEnabledLibraryIds()).toEqual(['never', 'jan-2024', 'dec-2023']);
  });
});

describe('updateLibrary and the marks', () => {
  it('merges over the record, drops fields given as undefined and tells every reader', () => {
    addLibrary({ libraryId: 'f', type: 'filesystem', friendlyName: 'Old', rootPath: '/music', pathAvailable: true });
    const before = getLibrary('f');
    const seen: LibraryRecord[][] = [];
    const stop = librariesStore.subscribe((list) => seen.push(list.map((l) => ({ ...l }))));
    expect(updateLibrary('f', { friendlyName: 'New', pathAvailable: undefined })).toEqual({
      id: 'f',
      partial: { friendlyName: 'New', pathAvailable: undefined }
    });
    stop();
    expect(stored('f')).toEqual({ friendlyName: 'New', rootPath: '/music', libraryId: 'f', type: 'filesystem', enabled: false });
    expect(getLibrary('f')).not.toBe(before);
    expect(seen.at(-1)![0]).toMatchObject({ friendlyName: 'New' });
    expect(() => updateLibrary('missing', { enabled: true })).toThrow('CRITICAL | Library not found | id: missing');
  });

  it('two quick updates both land, the later over the earlier', () => {
    addLibrary({ libraryId: 'f', type: 'filesystem' });
    updateLibrary('f', { friendlyName: 'A', pathAvailable: false });
    updateLibrary('f', { friendlyName: 'B' });
    expect(stored('f')).toMatchObject({ friendlyName: 'B', pathAvailable: false });
  });

  it('marks scans and imports with the local time; an import also enables', () => {
    vi.useFakeTimers({ now: new Date(2024, 0, 2, 9, 5, 30) });
    addLibrary({ libraryId: 'f', type: 'filesystem' });
    markLibraryScanned('f');
    expect(stored('f')).toMatchObject({ lastScannedAt: '2024-01-02 09:05', enabled: false });
    expect(stored('f')).not.toHaveProperty('importedAt');
    vi.setSystemTime(new Date(2024, 0, 2, 10, 0));
    markLibraryImported('f');
    expect(stored('f')).toMatchObject({ lastScannedAt: '2024-01-02 09:05', importedAt: '2024-01-02 10:00', enabled: true });
  });
});

describe('deleteLibrary', () => {
  const rows = (libraryId: string, n: string) => ({
    album: { albumId: `album-${n}`, libraryId },
    artist: { artistId: `artist-${n}`, name: n, libraryId },
    track: { trackId: `track-${n}`, albumId: `album-${n}`, artistId: `artist-${n}`, libraryId },
    folder: { sourceId: `/f/${n}`, id: `/f/${n}`, title: n, libraryId, sourceType: 'filesystem' as const, updateDate: '', synced: 2 }
  });

  async function fill() {
    for (const [id, n] of [['gone', '1'], ['kept', '2']]) {
      const r = rows(id, n);
      await db.albums.add(r.album);
      await db.artists.add(r.artist);
      await db.tracks.add(r.track);
      await db.folders.add(r.folder);
    }
    await db.lyrics.add({ trackId: 'track-1', content: 'la', language: 'en', createdAt: '', updatedAt: '' });
    await db.likes.add({ itemId: 'album-1', type: 'album', date: '' });
  }

  const counts = async () =>
    Promise.all([db.albums, db.artists, db.tracks, db.folders, db.lyrics, db.likes].map((t) => t.count()));

  it.each([[undefined], [7], ['']])('refuses the id %j', async (id) => {
    await expect(deleteLibrary(id as unknown as string)).rejects.toThrow(`CRITICAL | deleteLibrary requires a valid libraryId, got: ${id}`);
  });

  it('removes the rows of the four tables and the record, and nothing else', async () => {
    await fill();
    addLibrary({ libraryId: 'gone', type: 'filesystem' });
    addLibrary({ libraryId: 'kept', type: 'filesystem' });
    await deleteLibrary('gone');
    expect(await counts()).toEqual([1, 1, 1, 1, 1, 1]);
    expect((await db.tracks.toArray()).map((t) => t.libraryId)).toEqual(['kept']);
    expect(stored('gone')).toBeNull();
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['kept']);
  });

  it('still removes the rows of an id that is not in the list', async () => {
    await fill();
    await deleteLibrary('gone');
    expect(await counts()).toEqual([1, 1, 1, 1, 1, 1]);
  });
});

describe('clearLibraries', () => {
  it('removes every library key and nothing else', () => {
    addLibrary({ libraryId: 'a', type: 'dlna' });
    addLibrary({ libraryId: 'b', type: 'filesystem' });
    localStorage.setItem('features', '{}');
    clearLibraries();
    expect(listLibraries()).toEqual([]);
    expect(get(librariesStore)).toEqual([]);
    expect([localStorage.length, localStorage.key(0)]).toEqual([1, 'features']);
  });
});

describe('mergeDiscoveredLibraries', () => {
  it('gives a known server only its new address and adds unknown ones enabled', () => {
    addLibrary({ libraryId: 'uuid:known', type: 'dlna', friendlyName: 'Mine', ip: '10.0.0.1' });
    mergeDiscoveredLibraries([
      { libraryId: 'uuid:known', type: 'dlna', friendlyName: 'Theirs', ip: '10.0.0.9', enabled: true },
      { libraryId: 'uuid:new', type: 'dlna', friendlyName: 'New', importedAt: '2024-01-01 00:00' }
    ]);
    expect(stored('uuid:known')).toEqual({ friendlyName: 'Mine', ip: '10.0.0.9', libraryId: 'uuid:known', type: 'dlna', enabled: false });
    expect(stored('uuid:new')).toMatchObject({ friendlyName: 'New', enabled: true, importedAt: '2024-01-01 00:00' });
  });

  it('stops at an entry that cannot be added', () => {
    expect(() => mergeDiscoveredLibraries([{ libraryId: 'a', type: 'dlna' }, { libraryId: 'b' }, { libraryId: 'c', type: 'dlna' }])).toThrow(
      'CRITICAL | addLibrary requires a type'
    );
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['a']);
    expect(get(librariesStore).map((l) => l.libraryId)).toEqual(['a']);
  });
});

describe('SMB passwords', () => {
  const share = { libraryId: 'smb-1', type: 'smb' as const, host: 'nas', share: 'music', username: 'me' };

  it('go to the credential store, never into local storage, and come back after a reload', async () => {
    addLibrary({ ...share, password: 'hunter2' });
    await librariesReady();
    expect(JSON.stringify(stored('smb-1'))).not.toContain('hunter2');
    expect(stored('smb-1')).toEqual({ host: 'nas', share: 'music', username: 'me', libraryId: 'smb-1', type: 'smb', enabled: false });
    expect(keyring.entries.get('smb-1')).toBe('hunter2');
    expect(getLibrary('smb-1').password).toBe('hunter2');

    reloadLibraries();
    expect(getLibrary('smb-1').password).toBeUndefined();
    await librariesReady();
    expect(getLibrary('smb-1').password).toBe('hunter2');
  });

  it('follow updates and deletion; unrelated updates leave the store alone', async () => {
    addLibrary({ ...share, password: 'one' });
    await librariesReady();
    keyring.calls.length = 0;
    markLibraryScanned('smb-1');
    await librariesReady();
    expect(keyring.calls).toEqual([]);

    updateLibrary('smb-1', { password: 'two' });
    await librariesReady();
    expect(keyring.entries.get('smb-1')).toBe('two');
    updateLibrary('smb-1', { password: undefined });
    await librariesReady();
    expect(keyring.entries.has('smb-1')).toBe(false);

    updateLibrary('smb-1', { password: 'three' });
    await deleteLibrary('smb-1');
    await librariesReady();
    expect(keyring.entries.has('smb-1')).toBe(false);
  });

  it.each([
    ['a rename', () => updateLibrary('smb-1', { friendlyName: 'NAS' }), 'stored'],
    ['a scan mark', () => markLibraryScanned('smb-1'), 'stored'],
    ['a merge of the same library', () => mergeDiscoveredLibraries([{ libraryId: 'smb-1', type: 'smb', ip: '10.0.0.2' }]), 'stored'],
    ['a new password', () => updateLibrary('smb-1', { password: 'new' }), 'new'],
    ['the password taken away', () => updateLibrary('smb-1', { password: undefined }), null]
  ])('survive %s made while they are still being read from the store', async (_case, change, expected) => {
    put({ ...share, enabled: true });
    keyring.entries.set('smb-1', 'stored');
    let letGo = () => {};
    keyring.slowReads = new Promise<void>((resolve) => (letGo = resolve));
    getLibrary('smb-1'); // loads the list and starts the read
    change();
    letGo();
    await librariesReady();
    expect(keyring.entries.get('smb-1') ?? null).toBe(expected);
    expect(getLibrary('smb-1').password ?? null).toBe(expected);
    expect(keyring.calls.filter((c) => c.startsWith('delete'))).toEqual(expected === null ? ['delete smb-1'] : []);
  });

  it('written in clear by an older edition are read unchanged and moved to the store', async () => {
    put({ ...share, enabled: true, password: 'legacy' });
    expect(getLibrary('smb-1').password).toBe('legacy');
    await librariesReady();
    expect(keyring.entries.get('smb-1')).toBe('legacy');
    expect(stored('smb-1')).toEqual({ ...share, enabled: true });
    expect(getLibrary('smb-1').password).toBe('legacy');
  });

  it('without a reachable store: a clear one stays where it was, a new one is kept in memory only', async () => {
    keyring.down = true;
    put({ ...share, enabled: true, password: 'legacy' });
    addLibrary({ libraryId: 'smb-2', type: 'smb', host: 'nas', share: 'other', password: 'fresh' });
    await librariesReady();
    expect(stored('smb-1')).toMatchObject({ password: 'legacy' });
    expect(JSON.stringify(stored('smb-2'))).not.toContain('fresh');
    expect([getLibrary('smb-1').password, getLibrary('smb-2').password]).toEqual(['legacy', 'fresh']);
    expect(console.warn).toHaveBeenCalled();
    expect(JSON.stringify(vi.mocked(console.warn).mock.calls)).not.toMatch(/legacy|fresh/);

    // Once the store answers, the next change moves the clear one too.
    keyring.down = false;
    updateLibrary('smb-1', { friendlyName: 'NAS' });
    await librariesReady();
    expect(stored('smb-1')).not.toHaveProperty('password');
    expect(keyring.entries.get('smb-1')).toBe('legacy');
  });

  it('are removed from the store with the reset', async () => {
    addLibrary({ ...share, password: 'x' });
    await librariesReady();
    clearLibraries();
    await librariesReady();
    expect(keyring.entries.size).toBe(0);
  });
});
