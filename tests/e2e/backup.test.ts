// The backup card in the real program: a backup for the user alone, a restore of it that brings
// the rows back and makes them searchable at once, and a restore from a file chosen in the native
// dialog, the dialogs answered with key presses on the X display (xdotool).
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withDatabase } from './databasePage';
import { runInPage, startApp, waitForPage, type App } from './harness';
import { answerDialog, pickPath, shownWindows } from './nativeDialogs';
import { openRoute, press, shootScreen, waitForText } from './screens';

let app: App;
/** The program's own window, which has the title of the question dialogs too. */
let mainWindows: string[];

beforeAll(async () => {
  app = await startApp();
  await waitForPage(app.browser);
  mainWindows = shownWindows('Zelvic');
});
afterAll(async () => app?.stop());

const seed = `async (m) => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'uuid:nas', UDN: 'uuid:nas', type: 'dlna', enabled: true, friendlyName: 'NAS' });
  const db = m.db.libraryDb;
  await db.albums.put({ albumId: 'album-takk', title: 'Takk', libraryId: 'uuid:nas', tracks: 2 });
  await db.tracks.bulkPut([
    { trackId: 'track-hoppipolla', albumId: 'album-takk', title: 'Hoppípolla', album: 'Takk', artist: 'Sigur Rós', libraryId: 'uuid:nas' },
    { trackId: 'track-glosoli', albumId: 'album-takk', title: 'Glósóli', album: 'Takk', artist: 'Sigur Rós', libraryId: 'uuid:nas' }
  ]);
  await db.likes.add({ itemId: 'album-takk', type: 'album', date: '2026-12-01T10:00:00.000Z' });
  await db.downloads.put({ itemId: 'album-takk', type: 'album', offlineAt: '2026-12-01T10:00:00.000Z' });
  return true;
}`;

// The rows as stored; likes and plays get new ids on import, so those are compared without them.
const snapshot = `async (m) => {
  const db = m.db.libraryDb;
  const plain = async (name) => (await db.table(name).toArray()).map(({ id, ...row }) => row);
  return { albums: await db.albums.toArray(), tracks: await db.tracks.toArray(), downloads: await db.downloads.toArray(), likes: await plain('likes'), plays: await plain('playbackHistory') };
}`;

const found = (text: string) => `async (m) => m.search.searchIndex.search(${JSON.stringify(text)}).map((r) => r.id)`;

describe('backup and restore in the real program', () => {
  const backupFile = () => join(app.dataDir, 'exports/backup/database.json');

  it('shows only Backup and Restore from file without a backup', async () => {
    await openRoute(app.browser, '/app/libraries/manage');
    const shown = await waitForText(app.browser, 'Restore from file');
    expect(shown).not.toContain('Previous backup:');
    await shootScreen(app.browser, 'backup-empty');
  });

  it('backs up for the user alone, then restores the rows and finds them at once', async () => {
    await withDatabase(app.browser, seed);
    const before = await withDatabase(app.browser, snapshot);
    await press(app.browser, 'Backup');
    const shown = await waitForText(app.browser, 'Previous backup:');
    expect(shown).toMatch(/albums\s*1\s*tracks\s*2\s*likes\s*1\s*offline\s*1/);
    expect(statSync(backupFile()).mode & 0o777).toBe(0o600);
    expect(JSON.parse(readFileSync(backupFile(), 'utf8'))).toMatchObject({ version: 53, total_tracks: 2 });
    await shootScreen(app.browser, 'backup-summary');

    await withDatabase(
      app.browser,
      `async (m) => { await m.db.libraryDb.tracks.clear(); await m.db.libraryDb.likes.clear(); await m.search.rebuildSearchIndex(); return true; }`
    );
    expect(await withDatabase(app.browser, found('hoppipolla'))).toEqual([]);

    await press(app.browser, 'Restore');
    answerDialog('Zelvic', ['alt+y'], mainWindows);
    await waitForText(app.browser, 'Database restored successfully!');
    expect(await withDatabase(app.browser, snapshot)).toEqual(before);
    expect(await withDatabase(app.browser, found('hoppipolla'))).toEqual(['track-hoppipolla']);
  });

  it('restores a file chosen in the dialog', async () => {
    const chosen = join(app.home, 'Backups/older-library.json');
    mkdirSync(join(app.home, 'Backups'), { recursive: true });
    const file = JSON.parse(readFileSync(backupFile(), 'utf8'));
    file.tracks.push({ trackId: 'track-saeglopur', albumId: 'album-takk', title: 'Sæglópur', album: 'Takk', artist: 'Sigur Rós', libraryId: 'uuid:nas' });
    writeFileSync(chosen, JSON.stringify(file));
    await runInPage(app.browser, `async () => { (await window.__zelvicShell()).errors.errorQueue.clear(); return true; }`);

    await press(app.browser, 'Restore from file');
    pickPath('Restore from file', chosen);
    answerDialog('Zelvic', ['alt+y'], mainWindows);
    await waitForText(app.browser, 'Database restored successfully!');
    expect(await withDatabase(app.browser, found('sæglópur'))).toEqual(['track-saeglopur']);
  });
});
