import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../database/testSupport';

const BASE = '/home/u/.local/share/music.zelvic';
const files = new Map<string, { data: Uint8Array; mode?: number }>();
const fsCalls: string[] = [];

vi.mock('../platform/fs', () => ({
  BaseDirectory: { AppLocalData: 2 },
  mkdir: vi.fn(async (path: string) => void fsCalls.push(`mkdir ${path}`)),
  exists: vi.fn(async (path: string) => files.has(path)),
  readFile: vi.fn(async (path: string) => {
    fsCalls.push(`read ${path}`);
    const file = files.get(path);
    if (!file) throw `No such file: ${path}`;
    return file.data;
  }),
  remove: vi.fn(async (path: string) => {
    fsCalls.push(`remove ${path}`);
    if (!files.delete(path)) throw `No such file: ${path}`;
  }),
  writeFile: vi.fn(async (path: string, data: Uint8Array) => void files.set(path, { data })),
  writeTextFile: vi.fn(async (path: string, text: string, options: { mode?: number }) => {
    fsCalls.push(`write ${path}`);
    files.set(path, { data: new TextEncoder().encode(text), mode: options.mode });
  })
}));
vi.mock('../platform/path', () => ({ appLocalDataDir: async () => BASE }));
vi.mock('../platform/opener', () => ({ openPath: vi.fn(async () => {}) }));
vi.mock('../platform/upload', () => ({ download: vi.fn(async () => {}) }));
vi.mock('./analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));

vi.stubGlobal('localStorage', new MemoryStorage());

const appData = await import('./appData');
const { libraryDb: db, TABLE_NAMES } = await import('../database/db');
const { addLibrary, listLibraries, reloadLibraries } = await import('../sources/libraries');
const { captureEvent } = await import('./analytics');
const { download } = await import('../platform/upload');
const { ErrorQueue } = await import('./errors');

const text = (path: string) => new TextDecoder().decode(files.get(path)!.data);

beforeEach(async () => {
  files.clear();
  fsCalls.length = 0;
  localStorage.clear();
  reloadLibraries();
  vi.clearAllMocks();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'debug', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('application data folders', () => {
  it('creates the four folders in order, parents included', async () => {
    await appData.initAppDataDirs();
    expect(fsCalls).toEqual(['mkdir covers', 'mkdir tracks', 'mkdir exports', 'mkdir logs']);
    const { mkdir } = await import('../platform/fs');
    expect(vi.mocked(mkdir).mock.calls.every(([, options]) => options?.recursive === true && options.baseDir === 2)).toBe(true);
    expect(console.debug).toHaveBeenCalledWith('App Local Data Path:', BASE);
  });
});

describe('file names from ids', () => {
  it.each([
    ['track-00017862', false, 'track-00017862'],
    ['album-1f2e-cover.JPG', true, 'album-1f2e-cover.JPG'],
    ['track-a.b_c', false, 'track-a.b_c']
  ])('keep a safe id %j as it is', (id, keepExtension, name) => {
    expect(appData.safeFileName(id, { keepExtension })).toBe(name);
  });

  it.each([['../../.bashrc'], ['a/b'], ['..'], ['.'], [''], ['track-ü'], ['x..y']])('hash the unsafe id %j', (id) => {
    const name = appData.safeFileName(id);
    expect(name).toMatch(/^id-[0-9a-f]{16}$/);
    expect(appData.safeFileName(id)).toBe(name);
  });

  it('keep a cover’s extension when the rest is hashed, and tell ids apart', () => {
    expect(appData.safeFileName('album-../x-cover.PNG', { keepExtension: true })).toMatch(/^id-[0-9a-f]{16}\.png$/);
    expect(appData.safeFileName('a/b')).not.toBe(appData.safeFileName('a/c'));
  });

  it('place offline tracks under their safe name in the tracks folder', async () => {
    expect(await appData.getOfflineTrackHref('track-1')).toBe(`file://${BASE}/tracks/track-1`);
    const unsafe = await appData.getOfflineTrackHref('track-../../x');
    expect(unsafe).toMatch(new RegExp(`^file://${BASE}/tracks/id-[0-9a-f]{16}$`));
    expect(await appData.downloadTrackFile({ url: 'http://127.0.0.1:1/t', filename: 'track-1' })).toBe(`${BASE}/tracks/track-1`);
    expect(download).toHaveBeenCalledWith('http://127.0.0.1:1/t', `${BASE}/tracks/track-1`);
  });
});

describe('covers', () => {
  it.each([
    ['a-cover.JPEG', 'image/jpeg'],
    ['a-cover.jpg', 'image/jpeg'],
    ['a-cover.bmp', 'image/jpeg'],
    ['a-cover', 'image/jpeg'],
    ['a-cover.PNG', 'image/png'],
    ['a.b-cover.webp', 'image/webp'],
    ['a-cover.gif', 'image/gif']
  ])('types %s as %s', (name, type) => {
    expect(appData.coverType(name)).toBe(type);
  });

  it('share one address per file until the last user releases it', async () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:cover-1');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    await appData.storeCover({ filename: 'album-1-cover.png', data: new Uint8Array([1, 2, 3]) });
    const [a, b] = await Promise.all([appData.getCoverUrl('album-1-cover.png'), appData.getCoverUrl('album-1-cover.png')]);
    expect([a, b]).toEqual(['blob:cover-1', 'blob:cover-1']);
    expect(fsCalls.filter((c) => c.startsWith('read'))).toEqual(['read covers/album-1-cover.png']);
    expect((created.mock.calls[0][0] as Blob).type).toBe('image/png');
    appData.releaseCoverUrl(a);
    expect(revoked).not.toHaveBeenCalled();
    appData.releaseCoverUrl(b);
    expect(revoked).toHaveBeenCalledWith('blob:cover-1');
    await appData.getCoverUrl('album-1-cover.png');
    expect(fsCalls.filter((c) => c.startsWith('read'))).toHaveLength(2);
  });

  it('keep a replaced cover’s address for the screens still showing it, and count each address apart', async () => {
    let n = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:cover-${++n}`);
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    await appData.storeCover({ filename: 'album-2-cover.png', data: new Uint8Array([1]) });
    const old = await appData.getCoverUrl('album-2-cover.png');
    await appData.storeCover({ filename: 'album-2-cover.png', data: new Uint8Array([2]) });
    expect(revoked).not.toHaveBeenCalled();
    const fresh = await appData.getCoverUrl('album-2-cover.png');
    expect([old, fresh]).toEqual(['blob:cover-1', 'blob:cover-2']);
    // The screen that held the old address lets go: the new one stays for its own holder.
    appData.releaseCoverUrl(old);
    expect(revoked.mock.calls).toEqual([['blob:cover-1']]);
    appData.releaseCoverUrl(old);
    expect(await appData.getCoverUrl('album-2-cover.png')).toBe('blob:cover-2');
    appData.releaseCoverUrl(fresh);
    expect(revoked.mock.calls).toEqual([['blob:cover-1']]);
    appData.releaseCoverUrl(fresh);
    expect(revoked.mock.calls).toEqual([['blob:cover-1'], ['blob:cover-2']]);
  });

  it('pass a missing file’s failure on and do not keep it', async () => {
    await expect(appData.getCoverUrl('none-cover.jpg')).rejects.toBe('No such file: covers/none-cover.jpg');
    await expect(appData.getCoverUrl('none-cover.jpg')).rejects.toBeDefined();
    expect(fsCalls.filter((c) => c.startsWith('read'))).toHaveLength(2);
  });
});

describe('exchange files', () => {
  beforeEach(async () => {
    addLibrary({ libraryId: 'smb-nas', type: 'smb', host: 'nas', username: 'me', password: 'secret', enabled: true });
    await db.artists.add({ artistId: 'artist-1', name: 'Band' });
  });

  it('writes the backup without a previous file, noting that none was deleted', async () => {
    expect(await appData.writeDatabaseBackup()).toEqual({ folder: `${BASE}/exports`, fullPath: `${BASE}/exports/database.json` });
    expect(console.debug).toHaveBeenCalledWith('No database backup deleted.', 'No such file: exports/database.json');
    const backup = JSON.parse(text('exports/database.json'));
    expect(backup.total_artists).toBe(1);
    expect(backup.dlna_libraries).toEqual([{ host: 'nas', username: 'me', libraryId: 'smb-nas', type: 'smb', enabled: true }]);
  });

  it('replaces an existing backup', async () => {
    files.set('exports/database.json', { data: new TextEncoder().encode('old') });
    await appData.writeDatabaseBackup();
    expect(fsCalls).toEqual(['remove exports/database.json', 'write exports/database.json']);
    expect(text('exports/database.json')).not.toBe('old');
  });

  it('writes the shared export for its owner only and without passwords', async () => {
    const written = await appData.writeSyncExport();
    expect(written.fullPath).toBe(`${BASE}/exports/sync-database.json`);
    expect(files.get('exports/sync-database.json')!.mode).toBe(0o600);
    expect(text('exports/sync-database.json')).not.toContain('password');
    expect(JSON.parse(text('exports/sync-database.json')).dlna_libraries[0]).toMatchObject({ host: 'nas', username: 'me' });
  });

  it('leaves the old file alone when the export fails', async () => {
    files.set('exports/database.json', { data: new TextEncoder().encode('old') });
    vi.spyOn(db.lyrics, 'toArray').mockRejectedValueOnce(new Error('lyrics unreadable'));
    await expect(appData.writeDatabaseBackup()).rejects.toThrow('lyrics unreadable');
    expect(text('exports/database.json')).toBe('old');
  });
});

describe('clearDatabase', () => {
  it('empties all thirteen tables and keeps the database and its version', async () => {
    await db.artists.add({ artistId: 'a', name: 'A' });
    await db.logs.add({ timestamp: 1, operation: 'x', params: '[]', duration: 0 });
    await db.lyrics.add({ trackId: 't', content: '', language: 'en', createdAt: '', updatedAt: '' });
    await appData.clearDatabase();
    for (const name of TABLE_NAMES) expect(await db.table(name).count()).toBe(0);
    expect(db.isOpen()).toBe(true);
    expect(db.verno).toBe(53);
  });

  it('clears nothing when one table cannot be cleared', async () => {
    await db.artists.add({ artistId: 'a', name: 'A' });
    vi.spyOn(db.table('lyrics'), 'clear').mockRejectedValueOnce(new Error('locked'));
    await expect(appData.clearDatabase()).rejects.toThrow('locked');
    expect(await db.artists.count()).toBe(1);
  });
});

describe('resetDatabase', () => {
  it('stops registered work, backs up, then clears the library, the libraries and local storage', async () => {
    const order: string[] = [];
    const unregister = appData.onDatabaseReset(() => void order.push(`stopped with ${fsCalls.length} file calls`));
    addLibrary({ libraryId: 'lib', type: 'dlna' });
    localStorage.setItem('device-id', '"linux-abcde"');
    await db.albums.add({ albumId: 'album-1' });
    files.set('covers/album-1-cover.png', { data: new Uint8Array([1]) });

    await appData.resetDatabase();
    unregister();
    expect(order).toEqual(['stopped with 0 file calls']);
    expect(JSON.parse(text('exports/database.json')).total_albums).toBe(1);
    expect(await db.albums.count()).toBe(0);
    expect(localStorage.length).toBe(0);
    expect(listLibraries()).toEqual([]);
    expect(files.has('covers/album-1-cover.png')).toBe(true);
    expect(captureEvent).toHaveBeenCalledWith('database_reset');
  });
});

describe('confirmDatabaseReset', () => {
  function actions(answer: boolean) {
    const statuses: string[] = [];
    const errors = new ErrorQueue({ maxItems: 20 });
    errors.push({ message: 'earlier failure' });
    return {
      statuses,
      errors,
      ask: vi.fn(async () => answer),
      message: vi.fn(async () => undefined),
      reload: vi.fn(),
      setStatus: (s: string) => void statuses.push(s)
    };
  }

  it('changes nothing when the answer is no', async () => {
    const a = actions(false);
    await db.albums.add({ albumId: 'kept' });
    await appData.confirmDatabaseReset(a);
    expect(a.ask).toHaveBeenCalledWith('Are you sure you want to reset the database?\nThis action cannot be undone.', {
      title: 'Zelvic',
      kind: 'warning'
    });
    expect(a.statuses).toEqual([]);
    expect(await db.albums.count()).toBe(1);
    expect(a.errors.list()).toHaveLength(1);
  });

  it('resets, tells the user and reloads on yes', async () => {
    const a = actions(true);
    await appData.confirmDatabaseReset(a);
    expect(a.statuses).toEqual(['Resetting...', 'Success']);
    expect(a.errors.list()).toEqual([]);
    expect(a.message).toHaveBeenCalledWith('Database exported and reset successfully.', { title: 'Zelvic', kind: 'info' });
    expect(a.reload).toHaveBeenCalledTimes(1);
  });

  it('lists a failure in the card and leaves it usable', async () => {
    const a = actions(true);
    await db.albums.add({ albumId: 'kept' });
    vi.spyOn(db.albums, 'toArray').mockRejectedValueOnce(new Error('albums unreadable'));
    await appData.confirmDatabaseReset(a);
    expect(a.statuses).toEqual(['Resetting...', 'Idle']);
    expect(a.errors.list().map((e) => [e.message, e.type])).toEqual([['UNNAMED OPERATION | albums unreadable', 'warn']]);
    expect(a.reload).not.toHaveBeenCalled();
    expect(await db.albums.count()).toBe(1);
  });
});
