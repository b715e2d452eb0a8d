// The native dialogs in the real program, answered with key presses on the X display (xdotool),
// and the file scope that a pick widens.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForPage, type App } from './harness';
import { answerDialog } from './nativeDialogs';
import { installBridgeCalls } from './platformPage';

let app: App;

beforeAll(async () => {
  app = await startApp();
  await waitForPage(app.browser);
  await runInPage(app.browser, installBridgeCalls);
});

afterAll(async () => app?.stop());

/** Opens a dialog from the page without waiting for it; its answer lands in window.__dialogs[id]. */
async function openDialog(id: string, cmd: string, args: Record<string, unknown>): Promise<void> {
  await runInPage(
    app.browser,
    `async () => {
      window.__dialogs ??= {};
      window.__acl.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(
        (value) => (window.__dialogs[${JSON.stringify(id)}] = { ok: true, value }),
        (e) => (window.__dialogs[${JSON.stringify(id)}] = { ok: false, failure: e.message }));
      return true;
    }`
  );
}

async function answerOf(id: string): Promise<unknown> {
  return runInPage(
    app.browser,
    `async () => {
      for (let i = 0; i < 500 && !(window.__dialogs && ${JSON.stringify(id)} in window.__dialogs); i++) await new Promise((r) => setTimeout(r, 20));
      return window.__dialogs[${JSON.stringify(id)}];
    }`
  );
}

describe('message dialogs', () => {
  it('answer Yes and No, and a plain message resolves once closed', async () => {
    await openDialog('yes', 'plugin:dialog|message', { message: 'Proceed?', title: 'Zelvic e2e yes', kind: 'warning', buttons: 'YesNo' });
    answerDialog('Zelvic e2e yes', ['alt+y']);
    expect(await answerOf('yes')).toEqual({ ok: true, value: true });

    await openDialog('no', 'plugin:dialog|message', { message: 'Proceed?', title: 'Zelvic e2e no', kind: 'warning', buttons: 'YesNo' });
    answerDialog('Zelvic e2e no', ['Escape']);
    expect(await answerOf('no')).toEqual({ ok: true, value: false });

    await openDialog('info', 'plugin:dialog|message', { message: 'Done.', title: 'Zelvic e2e info', kind: 'info', buttons: 'Ok' });
    answerDialog('Zelvic e2e info', ['Return']);
    expect(await answerOf('info')).toEqual({ ok: true, value: true });
  });
});

describe('file dialogs', () => {
  it('a picked file becomes readable and a cancelled pick answers null', async () => {
    const outside = join(app.home, 'Backups');
    mkdirSync(outside, { recursive: true });
    const file = join(outside, 'database.json');
    writeFileSync(file, '{"version":1}');
    expect(await invokeInPage(app.browser, 'plugin:fs|read_text_file', { path: file })).toEqual({
      ok: false,
      failure: `forbidden path: ${file}`
    });

    await openDialog('cancel', 'plugin:dialog|open', { title: 'Zelvic e2e cancel' });
    answerDialog('Zelvic e2e cancel', ['Escape']);
    expect(await answerOf('cancel')).toEqual({ ok: true, value: null });

    // The chooser starts on the file; "Open" takes it.
    await openDialog('pick', 'plugin:dialog|open', {
      title: 'Zelvic e2e pick',
      filters: [{ name: 'JSON Database', extensions: ['json'] }],
      defaultPath: file
    });
    answerDialog('Zelvic e2e pick', ['alt+o']);
    expect(await answerOf('pick')).toEqual({ ok: true, value: file });
    const read = await runInPage(app.browser, `async () => window.__acl.binary('plugin:fs|read_text_file', { path: ${JSON.stringify(file)} })`);
    expect(read).toEqual({ status: 200, text: '{"version":1}' });
    // Reading it is all: the picked file is not writable, and its neighbours stay out of reach.
    const write = await runInPage(app.browser, `async () => window.__acl.binary('plugin:fs|write_file', { path: ${JSON.stringify(file)} }, new Uint8Array([1]))`);
    expect(write).toEqual({ status: 400, text: `forbidden path: ${file}` });
    expect(await invokeInPage(app.browser, 'plugin:fs|exists', { path: join(outside, 'other.json') })).toEqual({
      ok: false,
      failure: `forbidden path: ${join(outside, 'other.json')}`
    });
  });

  it('a path chosen to save to becomes writable', async () => {
    const target = join(app.home, 'Backups/saved.json');
    mkdirSync(join(app.home, 'Backups'), { recursive: true });
    await openDialog('save', 'plugin:dialog|save', { title: 'Zelvic e2e save', defaultPath: target });
    answerDialog('Zelvic e2e save', ['alt+s']);
    expect(await answerOf('save')).toEqual({ ok: true, value: target });
    const write = await runInPage(
      app.browser,
      `async () => window.__acl.binary('plugin:fs|write_text_file', { path: ${JSON.stringify(target)} }, new TextEncoder().encode('{}'))`
    );
    expect(write).toEqual({ status: 200, text: 'null' });
    expect(readFileSync(target, 'utf8')).toBe('{}');
  });

  it('a folder picked in a chooser for folders answers its path', async () => {
    const music = join(app.home, 'Music');
    mkdirSync(join(music, 'Album'), { recursive: true });
    await openDialog('folder', 'plugin:dialog|open', { title: 'Zelvic e2e folder', directory: true, defaultPath: music });
    answerDialog('Zelvic e2e folder', ['alt+s']);
    expect(await answerOf('folder')).toEqual({ ok: true, value: music });
  });
});
