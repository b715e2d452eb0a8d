// The program serves folders through the system media server (/dlna/setup, folders picked in the
// native dialog answered with xdotool), adds that server by its address, imports it, and deletes
// it after the confirm. (minidlna answers no search in a namespace with only loopback unless told
// network_interface=lo, which the generated configuration does not carry; the search of a real
// minidlna is covered by discovery.test.ts.)
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAudio, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { runInPage, startApp, waitForPage, type App } from './harness';
import { answerDialog, pickPath, shownWindows } from './nativeDialogs';
import { isDisabled, openRoute, press, shootScreen, typeInto, waitForText } from './screens';

let app: App;
let media: string;

/** "+ Add Folder", then the folder picked in the chooser. */
async function addFolder(path: string): Promise<void> {
  await press(app.browser, '+ Add Folder');
  pickPath('Select Music Folders', path);
}

const stored = <T>(key: string) => runInPage<T | null>(app.browser, `async () => JSON.parse(localStorage.getItem(${JSON.stringify(key)}) ?? 'null')`);
const libraryIds = () => runInPage<string[]>(app.browser, `async () => Object.keys(localStorage).filter((k) => k.startsWith('library:')).map((k) => k.slice(8))`);

async function serverAnswers(): Promise<boolean> {
  try {
    return (await fetch('http://127.0.0.1:8200/rootDesc.xml')).ok;
  } catch {
    return false;
  }
}

beforeAll(async () => {
  media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-served-'));
  for (const folder of ['Jazz', 'Rock']) mkdirSync(join(media, folder));
  await Promise.all([
    makeAudio(join(media, 'Jazz/01.mp3'), { seconds: 2, codec: MP3_CBR, tags: { title: 'Blue', artist: 'Quartet', album: 'Jazz' } }),
    makeAudio(join(media, 'Rock/01.mp3'), { seconds: 2, codec: MP3_CBR, tags: { title: 'Loud', artist: 'Band', album: 'Rock' } })
  ]);
  app = await startApp();
  await waitForPage(app.browser);
}, 120000);

afterAll(async () => {
  await app?.stop();
  rmSync(media, { recursive: true, force: true });
});

describe('serving folders with /dlna/setup', () => {
  it('writes the configuration of the picked folders and starts the server; a second start fails with its output', async () => {
    await openRoute(app.browser, '/dlna/setup');
    await waitForText(app.browser, 'No folders selected yet');
    expect(await isDisabled(app.browser, 'Start Server')).toBe(true);
    await shootScreen(app.browser, 'dlna-setup-empty');

    await addFolder(join(media, 'Jazz'));
    await waitForText(app.browser, join(media, 'Jazz'));
    await addFolder(join(media, 'Rock'));
    await waitForText(app.browser, join(media, 'Rock'));
    await addFolder(join(media, 'Jazz'));
    await app.browser.waitUntil(async () => (await app.browser.execute(() => document.querySelectorAll('[aria-label="Remove folder"]').length)) === 2);
    await shootScreen(app.browser, 'dlna-setup-folders');

    await press(app.browser, 'Start Server');
    await waitForText(app.browser, 'Server started successfully!');
    const conf = readFileSync(join(app.dataDir, 'minidlna/minidlna.conf'), 'utf8').split('\n');
    expect(conf).toHaveLength(9);
    expect(conf.slice(-2)).toEqual([`media_dir=A,${join(media, 'Jazz')}`, `media_dir=A,${join(media, 'Rock')}`]);
    expect(conf).toContain(`db_dir=${join(app.dataDir, 'minidlna/db')}`);
    await waitForPageOrServer();
    await shootScreen(app.browser, 'dlna-setup-started');

    await press(app.browser, 'Start Server');
    const text = await waitForText(app.browser, /Error starting server: .+/);
    expect(text).not.toContain('Server started successfully!');
    expect(text).toContain('MiniDLNA is already running');
    expect(await app.browser.execute(() => document.querySelector('[role="status"]')!.className)).toContain('text-error');
    await shootScreen(app.browser, 'dlna-setup-second-start');
    expect(await serverAnswers()).toBe(true);
  });

  it('is added by its address and imported as a media-server library', async () => {
    await openRoute(app.browser, '/app/library/new/dlna');
    await waitForText(app.browser, 'Add Library');
    await shootScreen(app.browser, 'add-dlna-empty');
    await typeInto(app.browser, 'LAN IP', '127.0.0.1');
    await app.browser.waitUntil(async () => !(await isDisabled(app.browser, 'Add Library')), { timeout: 20000, interval: 100 });
    expect(await app.browser.execute(() => document.querySelector<HTMLInputElement>('input[aria-label="Library Name"]')!.value)).toBe('Zelvic Music');
    await shootScreen(app.browser, 'add-dlna-probed');
    await press(app.browser, 'Add Library');
    await waitForText(app.browser, 'Load content from this library.');
    const [id] = await libraryIds();
    expect(await stored(`library:${id}`)).toMatchObject({ type: 'dlna', enabled: false, ip: '127.0.0.1', lanAvailable: true, href: 'http://127.0.0.1:8200/rootDesc.xml', friendlyName: 'Zelvic Music' });

    await press(app.browser, 'Import');
    await waitForText(app.browser, 'Last imported: ', 60000);
    expect(await stored(`library:${id}`)).toMatchObject({ enabled: true, importedAt: expect.any(String) });
  });

  it('is deleted only after the confirm says Yes', async () => {
    const [id] = await libraryIds();
    const main = shownWindows('Zelvic');
    await press(app.browser, 'Delete');
    answerDialog('Zelvic', ['Escape'], main);
    await waitForText(app.browser, 'Last imported: ');
    expect(await libraryIds()).toEqual([id]);

    await press(app.browser, 'Delete');
    answerDialog('Zelvic', ['alt+y'], main);
    await waitForText(app.browser, 'Music Libraries');
    await waitForText(app.browser, 'No DLNA servers found.');
    expect(await libraryIds()).toEqual([]);
  });
});

// The started server answers before the screen is taken, so the shot shows a running server.
async function waitForPageOrServer(): Promise<void> {
  const end = Date.now() + 20000;
  while (!(await serverAnswers())) {
    if (Date.now() > end) throw new Error('the media server started by the page never answered on port 8200');
    await new Promise((r) => setTimeout(r, 100));
  }
}
