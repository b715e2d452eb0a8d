import { statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withDatabase } from './databasePage';
import { existsSync, readFileSync, startApp, waitForPage, type App } from './harness';

describe('application data files in the real host', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it('has made the four folders at start', () => {
    for (const folder of ['covers', 'tracks', 'exports', 'logs']) expect(existsSync(join(app.dataDir, folder))).toBe(true);
  });

  it('writes the backup and the shared export without passwords, the shared one for its owner only', async () => {
    const written = await withDatabase<{ backup: { fullPath: string }; sync: { fullPath: string } }>(
      app.browser,
      `async (m) => {
        (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'smb-nas', type: 'smb', host: 'nas', share: 'music', username: 'me', password: 'secret', enabled: true });
        await m.db.libraryDb.artists.put({ artistId: 'artist-1', name: 'Band' });
        return { backup: await m.appData.writeDatabaseBackup(), sync: await m.appData.writeSyncExport() };
      }`
    );
    expect(written.backup.fullPath).toBe(join(app.dataDir, 'exports/database.json'));
    expect(written.sync.fullPath).toBe(join(app.dataDir, 'exports/sync-database.json'));
    for (const path of [written.backup.fullPath, written.sync.fullPath]) {
      const text = readFileSync(path, 'utf8');
      expect(text).not.toContain('secret');
      expect(JSON.parse(text)).toMatchObject({ version: 53, total_artists: 1, dlna_libraries: [{ libraryId: 'smb-nas', username: 'me' }] });
    }
    expect(statSync(written.sync.fullPath).mode & 0o777).toBe(0o600);
  });

  it('stores a cover and shows it through an in-page address', async () => {
    const shown = await withDatabase<{ type: string; bytes: number[]; same: boolean }>(
      app.browser,
      `async (m) => {
        await m.appData.storeCover({ filename: 'album-1-cover.png', data: new Uint8Array([137, 80, 78, 71]) });
        const url = await m.appData.getCoverUrl('album-1-cover.png');
        const again = await m.appData.getCoverUrl('album-1-cover.png');
        const blob = await (await fetch(url)).blob();
        m.appData.releaseCoverUrl(url);
        m.appData.releaseCoverUrl(again);
        return { type: blob.type, bytes: [...new Uint8Array(await blob.arrayBuffer())], same: url === again };
      }`
    );
    expect(shown).toEqual({ type: 'image/png', bytes: [137, 80, 78, 71], same: true });
    expect(existsSync(join(app.dataDir, 'covers/album-1-cover.png'))).toBe(true);
  });

  it('resets: backs up, empties every table and local storage, and leaves the files', async () => {
    const after = await withDatabase<{ rows: number; storage: number; version: number }>(
      app.browser,
      `async (m) => {
        await m.db.libraryDb.albums.put({ albumId: 'album-1', title: 'Kept in the backup' });
        await m.appData.resetDatabase();
        const counts = await Promise.all(m.db.libraryDb.tables.map((t) => t.count()));
        return { rows: counts.reduce((a, b) => a + b, 0), storage: localStorage.length, version: m.db.libraryDb.backendDB().version };
      }`
    );
    expect(after).toEqual({ rows: 0, storage: 0, version: 530 });
    const backup = JSON.parse(readFileSync(join(app.dataDir, 'exports/database.json'), 'utf8'));
    expect(backup.albums).toEqual([{ albumId: 'album-1', title: 'Kept in the backup' }]);
    expect(existsSync(join(app.dataDir, 'covers/album-1-cover.png'))).toBe(true);
  });
});
