// The start-up sequence in the real web view, observed through the native log lines it forwards.
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { busHasOwner, makeHome, runInPage, startApp, waitForOutput, waitForPage, type App } from './harness';

const apps: App[] = [];

async function start(home: string, args: string[] = []): Promise<App> {
  const app = await startApp({ home, args });
  apps.push(app);
  return app;
}

afterEach(async () => {
  while (apps.length) await apps.pop()!.stop();
});

function hooksStartedDeviceId(output: string): string {
  const match = /Zelvic \| \[INFO\] Hooks Started: (\{.*\})/.exec(output);
  if (!match) throw new Error(`no Hooks Started line in:\n${output}`);
  return JSON.parse(match[1]).deviceId;
}

function setStorage(app: App, entries: Record<string, string>): Promise<void> {
  return runInPage(app.browser, `async () => { Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v)); }`);
}

describe('start-up', () => {
  it('logs its start with the build facts and keeps the device id across starts', async () => {
    const home = makeHome();
    let app = await start(home);
    await waitForPage(app.browser);
    const output = await waitForOutput(app, 'Hooks Started:');
    const line = /Zelvic \| \[INFO\] Hooks Started: (\{.*\})/.exec(output)![1];
    expect(JSON.parse(line)).toEqual({
      platform: 'linux',
      platformVersion: '25.10.0',
      appVersion: '0.8.9',
      isDebug: false,
      isMobile: false,
      deviceId: expect.stringMatching(/^linux-[A-Za-z0-9_-]{5}$/)
    });
    const first = hooksStartedDeviceId(output);
    // The router shows the first screen only once the database is open.
    const databases = await runInPage(app.browser, `async () => (await indexedDB.databases()).map((d) => [d.name, d.version])`);
    expect(databases).toContainEqual(['zelvic', 530]);
    for (const folder of ['covers', 'tracks', 'exports', 'logs']) expect(existsSync(join(app.dataDir, folder))).toBe(true);
    // Debug lines stay in the page.
    expect(output).not.toContain('FS init OK.');
    await app.stop();
    apps.pop();

    app = await start(home);
    await waitForPage(app.browser);
    expect(hooksStartedDeviceId(await waitForOutput(app, 'Hooks Started:'))).toBe(first);
  });

  it('forwards info, warn and error lines but not log and debug lines', async () => {
    const app = await start(makeHome());
    await waitForPage(app.browser);
    await runInPage(
      app.browser,
      `async () => {
        console.log('E2E trace line');
        console.debug('E2E debug line');
        console.info('E2E info line', { n: 1 }, null, undefined);
        console.warn('E2E warn line');
        const e = new Error('E2E failure');
        console.error(e);
      }`
    );
    const output = await waitForOutput(app, 'E2E failure');
    expect(output).toContain('Zelvic | [INFO] E2E info line {"n":1} null undefined');
    expect(output).toContain('Zelvic | [WARN] E2E warn line');
    expect(output).toMatch(/Zelvic \| \[ERROR\] Error: E2E failure \| Stack: /);
    expect(output).not.toContain('E2E trace line');
    expect(output).not.toContain('E2E debug line');
  });

  it('restores the grant of every folder library before the first screen', async () => {
    const home = makeHome();
    const music = join(home, 'Music', 'Collection');
    mkdirSync(music, { recursive: true });
    writeFileSync(join(music, 'notes.txt'), 'granted');
    let app = await start(home);
    await waitForPage(app.browser);
    const library = { libraryId: 'lib-folder', type: 'filesystem', enabled: false, rootPath: music };
    await setStorage(app, { 'library:lib-folder': JSON.stringify(library) });
    await app.stop();
    apps.pop();

    app = await start(home);
    await waitForPage(app.browser);
    const output = await waitForOutput(app, 'Restoring permissions for 1 libraries...');
    expect(output.indexOf('Hooks Started:')).toBeLessThan(output.indexOf('Restoring permissions for 1 libraries...'));
    // File reads travel over the binary path, as the page's file wrapper sends them.
    const read = await runInPage(
      app.browser,
      `async () => {
        const res = await fetch('/__ipc/' + encodeURIComponent('plugin:fs|read_text_file'), {
          method: 'POST',
          headers: {
            'Zelvic-Invoke-Key': window.__ZELVIC_IPC__.key,
            'Zelvic-Args': encodeURIComponent(JSON.stringify({ path: ${JSON.stringify(join(music, 'notes.txt'))} }))
          },
          body: new ArrayBuffer(0)
        });
        return { status: res.status, text: await res.text() };
      }`
    );
    expect(read).toEqual({ status: 200, text: 'granted' });
    await waitForOutput(app, 'Scheme registered');
  });

  it('keeps the empty page shell and shows no screen when init fails', async () => {
    const app = await start(makeHome());
    await waitForPage(app.browser);
    // A file where the covers folder belongs makes the desktop preparation fail, right after
    // the start line. (A damaged device id is replaced, so it no longer stops the start.)
    rmSync(join(app.dataDir, 'covers'), { recursive: true });
    writeFileSync(join(app.dataDir, 'covers'), 'not a folder');
    await app.browser.refresh();
    await app.browser.waitUntil(async () => app.output().split('Hooks Started:').length === 3, { timeout: 15000 });
    // Nothing tells that no screen will come; it has not come a while after the failing step.
    await new Promise((r) => setTimeout(r, 2000));
    const page = await app.browser.execute(() => ({
      ready: document.readyState,
      main: document.querySelector('main') !== null,
      title: document.title,
      theme: document.documentElement.getAttribute('data-theme'),
      shell: document.body.firstElementChild?.getAttribute('style') ?? '',
      text: document.body.innerText.trim()
    }));
    expect(page).toEqual({ ready: 'complete', main: false, title: 'Zelvic', theme: 'light', shell: 'display: contents', text: '' });
  });

  it('only prints the file named after --reset and resets nothing', async () => {
    const home = makeHome();
    let app = await start(home);
    await waitForPage(app.browser);
    await setStorage(app, { 'library:kept': JSON.stringify({ libraryId: 'kept', type: 'dlna', enabled: true }) });
    const before = hooksStartedDeviceId(await waitForOutput(app, 'Hooks Started:'));
    await app.stop();
    apps.pop();

    app = await start(home, ['--reset', 'backup.json']);
    await waitForPage(app.browser);
    expect(hooksStartedDeviceId(await waitForOutput(app, 'Hooks Started:'))).toBe(before);
    const kept = await runInPage(app.browser, `async () => localStorage.getItem('library:kept') !== null`);
    expect(kept).toBe(true);
  });
});

describe('launch arguments', () => {
  const countRows = `async () => {
    const db = await new Promise((resolve, reject) => {
      const r = indexedDB.open('zelvic');
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const count = (table) => new Promise((resolve) => {
      const r = db.transaction(table).objectStore(table).count();
      r.onsuccess = () => resolve(r.result);
    });
    const counts = { artists: await count('artists'), albums: await count('albums'), tracks: await count('tracks') };
    db.close();
    const library = JSON.parse(localStorage.getItem('library:uuid:demo-media-server') ?? 'null');
    return { ...counts, library: library && { type: library.type, enabled: library.enabled } };
  }`;

  it('--demo fills an empty database once and adds the demonstration library', async () => {
    const home = makeHome();
    let app = await start(home, ['--demo']);
    await waitForPage(app.browser);
    await waitForOutput(app, 'DEMO | Seeding database with pseudo-random data...');
    const first = await runInPage<{ artists: number; albums: number; tracks: number; library: unknown }>(app.browser, countRows);
    expect(first.artists).toBe(20);
    expect(first.albums).toBeGreaterThanOrEqual(20);
    expect(first.albums).toBeLessThanOrEqual(100);
    expect(first.tracks).toBeGreaterThanOrEqual(80);
    expect(first.library).toEqual({ type: 'dlna', enabled: true });
    await app.stop();
    apps.pop();

    app = await start(home, ['--demo']);
    await waitForPage(app.browser);
    await waitForOutput(app, 'DEMO | Database already populated. Skipping generation.');
    expect(await runInPage(app.browser, countRows)).toEqual(first);
  });

  it('--demo seeds before --migrate migrates', async () => {
    const app = await start(makeHome(), ['--migrate', '10.9.9.9', 'lib-x', '--demo']);
    await waitForPage(app.browser);
    const output = await waitForOutput(app, 'MIGRATE LEGACY DLNA | Migration completed');
    const seeded = output.indexOf('DEMO | Seeding database');
    expect(seeded).toBeGreaterThan(0);
    expect(output.indexOf('MIGRATE LEGACY DLNA | Starting migration for IP: 10.9.9.9 to LibraryID: lib-x')).toBeGreaterThan(seeded);
  });
});

describe('keyboard shortcuts', () => {
  const instanceRunning = () => busHasOwner('music.zelvic.SingleInstance');

  async function press(app: App, keys: string[]) {
    try {
      await app.browser.keys(keys);
    } catch {
      // The driver fails the action when the window goes away during it.
    }
  }

  it('Alt+ArrowLeft and Alt+ArrowRight walk the page history', async () => {
    const app = await start(makeHome());
    await waitForPage(app.browser);
    await runInPage(app.browser, `async () => { history.pushState(history.state, '', '/?step=2'); }`);
    const search = () => app.browser.execute(() => location.search);
    await press(app, ['Alt', 'ArrowLeft']);
    await app.browser.waitUntil(async () => (await search()) === '', { timeout: 5000 });
    await press(app, ['Alt', 'ArrowRight']);
    await app.browser.waitUntil(async () => (await search()) === '?step=2', { timeout: 5000 });
  });

  it('Ctrl+Q closes the window and ends the program; Q alone does not', async () => {
    const app = await start(makeHome());
    await waitForPage(app.browser);
    await press(app, ['q']);
    expect(await app.browser.execute(() => document.title)).toBe('Zelvic');
    expect(instanceRunning()).toBe(true);
    await press(app, ['Control', 'q']);
    const pressed = Date.now();
    while (instanceRunning() && Date.now() - pressed < 10000) await new Promise((r) => setTimeout(r, 100));
    expect(instanceRunning()).toBe(false);
  });
});
