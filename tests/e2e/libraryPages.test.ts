// A folder library through its pages: picked in the native chooser (answered with xdotool),
// imported with a warning listed and copied, switched off and on (search follows), rescanned,
// resynced and deleted after the confirm.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAudio, makeBroken, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { startApp, waitForPage, type App } from './harness';
import { answerDialog, pickPath, shownWindows } from './nativeDialogs';
import { isDisabled, openRoute, press, shootScreen, waitForText } from './screens';
import { withSources } from './sourcesPage';

let app: App;
let music: string;

const search = (text: string) =>
  withSources<string[]>(app.browser, `async (s, d) => d.search.searchIndex.search(${JSON.stringify(text)}).map((h) => h.title)`);
// Counts imports that ran to their end (busy, then idle again), so a press can wait for its own.
const importsDone = () =>
  withSources<number>(
    app.browser,
    `async (s) => {
      if (window.__importsDone === undefined) {
        window.__importsDone = 0;
        let was = false;
        s.import.isImportBusy.subscribe((busy) => {
          if (was && !busy) window.__importsDone++;
          was = busy;
        });
      }
      return window.__importsDone;
    }`
  );

async function pressAndWaitForImport(name: string): Promise<void> {
  const before = await importsDone();
  await press(app.browser, name);
  await app.browser.waitUntil(async () => (await importsDone()) > before, { timeout: 60000, interval: 100 });
}

// The rows of the counts card, as label and value.
const insights = () =>
  app.browser.execute(() =>
    [...document.querySelectorAll('main table tr')].map((tr) => [...tr.children].map((cell) => (cell as HTMLElement).innerText.trim()))
  );
const countsOfGood = [['Albums', '1'], ['Tracks', '1'], ['Artists', '1'], ['LPs / EPs / Singles', '0 / 0 / 0']];

const inputValue = (label: string) => app.browser.execute((label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!.value, label);
const toggle = (label: string) => app.browser.execute((label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!.click(), label);

beforeAll(async () => {
  const root = mkdtempSync(join(tmpdir(), 'zelvic-e2e-pages-'));
  music = join(root, 'Music');
  for (const folder of ['Good', 'Broken']) mkdirSync(join(music, folder), { recursive: true });
  await Promise.all([
    makeAudio(join(music, 'Good/01.mp3'), { seconds: 2, codec: MP3_CBR, tags: { title: 'Sunrise', artist: 'Morning', album: 'Good' } }),
    makeBroken(join(music, 'Broken/01.flac'))
  ]);
  app = await startApp();
  await waitForPage(app.browser);
}, 120000);

afterAll(async () => {
  await app?.stop();
  rmSync(join(music, '..'), { recursive: true, force: true });
});

describe('a folder library through its pages', () => {
  it('is picked, named after its folder, added and imported with its warning', async () => {
    await openRoute(app.browser, '/app/libraries');
    await waitForText(app.browser, 'No local folders added.');
    await shootScreen(app.browser, 'libraries-empty');
    await press(app.browser, 'Add New Library');
    await waitForText(app.browser, 'Add DLNA (manually)');
    await shootScreen(app.browser, 'add-library');
    await press(app.browser, 'Add Folder');
    await waitForText(app.browser, 'Root folder of your music collection — subfolders are scanned automatically');
    expect(await isDisabled(app.browser, 'Add & Import')).toBe(true);
    await shootScreen(app.browser, 'add-files-empty');

    await press(app.browser, 'Browse');
    pickPath('Select Music Folder', music);
    await app.browser.waitUntil(async () => (await inputValue('Music Folder')) === music, { timeout: 15000, interval: 100 });
    expect(await inputValue('Library Name')).toBe('Music');

    await press(app.browser, 'Add & Import');
    await waitForText(app.browser, 'Library Added Successfully!', 60000);
    await waitForText(app.browser, 'Import Warnings');
    await waitForText(app.browser, '1 issues encountered during import.');
    await press(app.browser, 'Copy Import Errors');
    await waitForText(app.browser, 'Errors Copied!');
    await shootScreen(app.browser, 'add-files-added');
    expect(await search('Sunrise')).toEqual(['Sunrise']);
  });

  it('is switched off and on from the list, and search follows', async () => {
    await openRoute(app.browser, '/app/libraries');
    await waitForText(app.browser, music);
    await waitForText(app.browser, 'Insights');
    await app.browser.waitUntil(async () => JSON.stringify(await insights()) === JSON.stringify(countsOfGood), { timeout: 10000, timeoutMsg: 'the counts of all libraries' });
    await shootScreen(app.browser, 'libraries-folder');
    await toggle('Enabled: Music');
    await app.browser.waitUntil(async () => (await search('Sunrise')).length === 0, { timeout: 10000, interval: 100 });
    await toggle('Enabled: Music');
    await app.browser.waitUntil(async () => (await search('Sunrise')).length === 1, { timeout: 10000, interval: 100 });
  });

  it('is rescanned, resynced and deleted after the confirm', async () => {
    await press(app.browser, 'Music');
    await waitForText(app.browser, 'Last imported: ');
    await app.browser.waitUntil(async () => JSON.stringify(await insights()) === JSON.stringify(countsOfGood), { timeout: 10000, timeoutMsg: 'the counts of the library' });
    await shootScreen(app.browser, 'library-folder');
    await pressAndWaitForImport('Rescan');
    await pressAndWaitForImport('Resync');
    const synced = await withSources<number[]>(app.browser, `async (s, d) => (await d.db.libraryDb.folders.toArray()).map((f) => f.synced).sort()`);
    expect(synced).toEqual([0, 2]);
    expect(await search('Sunrise')).toEqual(['Sunrise']);

    const main = shownWindows('Zelvic');
    await press(app.browser, 'Delete');
    answerDialog('Zelvic', ['alt+y'], main);
    await waitForText(app.browser, 'No local folders added.');
    expect(await withSources<number>(app.browser, `async (s, d) => d.db.libraryDb.tracks.count()`)).toBe(0);
  });
});
