// The backup card's actions over a real (fake-indexeddb) database, with the host's files and
// dialogs answered by the test.
import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, { text: string; mode?: number }>();
const key = (path: string, options?: { baseDir?: number }) => `${options?.baseDir ?? 'abs'}:${path}`;
vi.mock('../../platform/fs', () => ({
  BaseDirectory: { AppLocalData: 2, Download: 12 },
  mkdir: vi.fn(async () => {}),
  exists: vi.fn(async (path: string, options?: { baseDir?: number }) => files.has(key(path, options))),
  readFile: vi.fn(async (path: string, options?: { baseDir?: number }) => {
    const file = files.get(key(path, options));
    if (!file) throw `No such file: ${path}`;
    return new TextEncoder().encode(file.text);
  }),
  writeTextFile: vi.fn(async (path: string, text: string, options: { baseDir?: number; mode?: number }) => {
    files.set(key(path, options), { text, mode: options.mode });
  }),
  remove: vi.fn(async () => {})
}));
vi.mock('../../platform/path', () => ({
  resolveDirectory: async (dir: number, path: string) => `${dir === 2 ? '/home/u/.local/share/music.zelvic' : '/home/u/Downloads'}/${path}`,
  appLocalDataDir: async () => '/home/u/.local/share/music.zelvic'
}));
const dialogs = vi.hoisted(() => ({ ask: vi.fn(), open: vi.fn() }));
vi.mock('../../platform/dialog', () => dialogs);
vi.mock('../../shell/analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));
vi.mock('../../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));

import { MemoryStorage } from '../../database/testSupport';
import { parserMessage } from './testing';

vi.stubGlobal('localStorage', new MemoryStorage());

const { libraryDb: db } = await import('../../database/db');
const { searchIndex } = await import('../../database/search');
const { captureEvent } = await import('../../shell/analytics');
const { errorQueue } = await import('../../shell/errors');
const { addLibrary, reloadLibraries } = await import('../../sources/libraries');
const { BackupCard, DESKTOP_BACKUP, MOBILE_BACKUP, RESTORE_QUESTION, writeBackup } = await import('./backup.svelte');

const BACKUP = '2:exports/backup/database.json';

async function seed(title = 'Hoppípolla') {
  addLibrary({ libraryId: 'lib-nas', type: 'dlna', enabled: true, UDN: 'lib-nas' });
  await db.albums.put({ albumId: 'album-1', title: 'Takk', libraryId: 'lib-nas' });
  await db.tracks.put({ trackId: 'track-1', albumId: 'album-1', libraryId: 'lib-nas', title, album: 'Takk', artist: 'Sigur Rós' } as never);
  await db.likes.add({ itemId: 'album-1', type: 'album', date: '2026-01-01' });
}

const rows = async () => ({ albums: await db.albums.toArray(), tracks: await db.tracks.toArray(), likes: (await db.likes.toArray()).length });
const messages = () => errorQueue.list().map((e) => e.message);
beforeEach(async () => {
  files.clear();
  localStorage.clear();
  reloadLibraries();
  errorQueue.clear();
  vi.clearAllMocks();
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  for (const level of ['log', 'warn', 'debug', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('the backup file', () => {
  it('is written without passwords, for the user alone, and answered per edition', async () => {
    addLibrary({ libraryId: 'smb-1', type: 'smb', host: 'nas', username: 'me', password: 'secret', enabled: true });
    expect(await writeBackup(DESKTOP_BACKUP)).toEqual({
      folder: '/home/u/.local/share/music.zelvic/exports/backup',
      fullPath: '/home/u/.local/share/music.zelvic/exports/backup/database.json'
    });
    expect(files.get(BACKUP)!.mode).toBe(0o600);
    expect(files.get(BACKUP)!.text).not.toContain('secret');
    expect(await writeBackup(MOBILE_BACKUP)).toEqual({ folder: '/home/u/Downloads/Zelvic', fullPath: 'file:///home/u/Downloads/Zelvic/database.json' });
    expect(files.has('12:Zelvic/database.json')).toBe(true);
  });
});

describe('the backup card', () => {
  it('has no summary without a file, and shows the new one right after a backup', async () => {
    const card = new BackupCard(DESKTOP_BACKUP);
    await card.loadSummary();
    expect(card.summary).toBeNull();
    await seed();
    await card.backup();
    expect(card.status).toBe('Success');
    expect(card.summary).toMatchObject({ total_albums: 1, total_tracks: 1, total_likes: 1, total_offline_albums: 0, export_date: expect.stringMatching(/^\d{4}-\d\d-\d\d_\d\d:\d\d$/) });
  });

  it('restores the backup after a Yes: rows as backed up, found by search at once', async () => {
    await seed();
    const card = new BackupCard(DESKTOP_BACKUP);
    await card.backup();
    const before = await rows();
    await db.tracks.update('track-1', { title: 'Changed' });
    await db.albums.put({ albumId: 'album-2', title: 'Added later', libraryId: 'lib-nas' });

    dialogs.ask.mockResolvedValue(true);
    await card.restoreFromBackup();
    expect(dialogs.ask).toHaveBeenCalledWith(RESTORE_QUESTION, { title: 'Zelvic', kind: 'warning' });
    expect(card.status).toBe('Success');
    const after = await rows();
    expect(after.tracks).toEqual(before.tracks);
    expect(after.likes).toBe(before.likes);
    // The import adds and replaces; what came later stays.
    expect(after.albums.map((a) => a.albumId)).toEqual(['album-1', 'album-2']);
    expect(searchIndex.search('hoppipolla').map((r) => r.id)).toEqual(['track-1']);
    expect(captureEvent).toHaveBeenCalledWith('database_restore');
    expect(errorQueue.list().at(-1)).toMatchObject({ message: 'Database restored successfully!', type: 'success' });
  });

  it('leaves everything as it was after a No, and without a summary asks nothing', async () => {
    const card = new BackupCard(DESKTOP_BACKUP);
    await card.restoreFromBackup();
    expect(dialogs.ask).not.toHaveBeenCalled();
    await seed();
    await card.backup();
    await db.tracks.clear();
    dialogs.ask.mockResolvedValue(false);
    await card.restoreFromBackup();
    expect(card.status).toBe('Success'); // from the backup, untouched
    expect(await db.tracks.count()).toBe(0);
  });

  it('restores a chosen file; a cancelled choice asks nothing', async () => {
    const card = new BackupCard(DESKTOP_BACKUP);
    dialogs.open.mockResolvedValue(null);
    await card.restoreFromFile();
    expect(dialogs.ask).not.toHaveBeenCalled();
    expect(dialogs.open).toHaveBeenCalledWith(expect.objectContaining({ multiple: false, filters: [{ name: 'JSON Database', extensions: ['json'] }] }));

    await seed('From a file');
    await writeBackup(DESKTOP_BACKUP);
    files.set('abs:/home/u/Backups/old.json', files.get(BACKUP)!);
    await Promise.all(db.tables.map((t) => t.clear()));
    dialogs.open.mockResolvedValue('/home/u/Backups/old.json');
    dialogs.ask.mockResolvedValue(true);
    await card.restoreFromFile();
    expect(card.status).toBe('Success');
    expect(searchIndex.search('from a file').map((r) => r.id)).toEqual(['track-1']);
  });

  it.each([
    ['no JSON', 'not json at all', parserMessage('not json at all')],
    ['no exchange file', '{"hello":"world"}', 'The file is not a library export: "artists" is missing.'],
    ['an empty file', '', 'IMPORT JSON | No data provided']
  ])('fails a chosen file that is %s with its reason, back to Idle, nothing written', async (_case, text, reason) => {
    files.set('abs:/home/u/x.json', { text });
    dialogs.open.mockResolvedValue('/home/u/x.json');
    dialogs.ask.mockResolvedValue(true);
    const card = new BackupCard(DESKTOP_BACKUP);
    await card.restoreFromFile();
    expect(card.status).toBe('Idle');
    expect(messages()).toEqual([`RESTORE FROM FILE | ${reason}`]);
    expect(await db.tracks.count()).toBe(0);
  });

  it('keeps the summary it had when the backup file turns unreadable', async () => {
    await seed();
    const card = new BackupCard(DESKTOP_BACKUP);
    await card.backup();
    const summary = card.summary;
    files.set(BACKUP, { text: '{broken' });
    await card.loadSummary();
    expect(card.summary).toEqual(summary);
    expect(messages()).toEqual([`UNNAMED OPERATION | ${parserMessage('{broken')}`]);
  });
});
