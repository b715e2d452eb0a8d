import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForPage, type App } from './harness';

const postMessage = `(m) => window.webkit.messageHandlers.zelvic.postMessage(m)`;

describe('the bridge in the real web view', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp({ args: ['--demo-arg', 'two words'] });
    await waitForPage(app.browser);
  });
  afterAll(async () => app?.stop());

  it('answers get_launch_args with the program path and the arguments', async () => {
    const r = await invokeInPage<string[]>(app.browser, 'get_launch_args');
    expect(r.ok).toBe(true);
    if (r.ok) expect(r.value.slice(1)).toEqual(['--demo-arg', 'two words']);
  });

  it('refuses a granted name without a handler and an ungranted one', async () => {
    expect(await invokeInPage(app.browser, 'ping')).toEqual({ ok: false, failure: 'Command ping not found' });
    expect(await invokeInPage(app.browser, 'Play')).toEqual({ ok: false, failure: 'Command Play not allowed by ACL' });
    expect(await invokeInPage(app.browser, 'start_zelvic_server_scan')).toEqual({
      ok: false,
      failure: 'Command start_zelvic_server_scan not allowed by ACL'
    });
  });

  it('gives 200 overlapping calls each their own answer', async () => {
    const results = await runInPage<{ i: number; ok: boolean; v: unknown }[]>(
      app.browser,
      `async () => {
        const post = ${postMessage};
        const key = window.__ZELVIC_IPC__.key;
        return Promise.all(Array.from({ length: 200 }, (_, i) =>
          post({ key, cmd: i % 2 ? 'process_query' : 'get_launch_args', args: { input: 'q' + i } })
            .then((v) => ({ i, ok: true, v }), (e) => ({ i, ok: false, v: e.message }))));
      }`
    );
    expect(results).toHaveLength(200);
    for (const { i, ok, v } of results) {
      if (i % 2) expect({ ok, v }).toEqual({ ok: false, v: 'AI functionality is not enabled in this build.' });
      else expect((v as string[]).slice(1)).toEqual(['--demo-arg', 'two words']);
    }
  });

  it('answers arguments sent as JSON text with JSON text, and refuses text that is no object', async () => {
    const r = await runInPage<{ type: string; args: string[]; failure: string; notObject: string }>(
      app.browser,
      `async () => {
        const post = ${postMessage};
        const key = window.__ZELVIC_IPC__.key;
        const text = await post({ key, cmd: 'get_launch_args', args: '{}' });
        const failure = await post({ key, cmd: 'process_query', args: JSON.stringify({ input: 'q' }) }).then(() => 'answered', (e) => e.message);
        const notObject = await post({ key, cmd: 'get_launch_args', args: '[1' }).then(() => 'answered', (e) => e.message);
        return { type: typeof text, args: JSON.parse(text).slice(1), failure, notObject };
      }`
    );
    expect(r).toEqual({
      type: 'string',
      args: ['--demo-arg', 'two words'],
      failure: 'AI functionality is not enabled in this build.',
      notObject: 'invalid call: the arguments are not a JSON object'
    });
  });

  it('leaves a call without the invoke key unanswered', async () => {
    const outcome = await runInPage(
      app.browser,
      `async () => {
        const post = ${postMessage};
        const answered = post({ key: 'wrong', cmd: 'get_launch_args', args: {} }).then(() => 'answered', () => 'rejected');
        const timeout = new Promise((r) => setTimeout(() => r('no answer'), 1500));
        return Promise.race([answered, timeout]);
      }`
    );
    expect(outcome).toBe('no answer');
  });

  it('serves unknown routes with the page shell and refuses the binary path without the key', async () => {
    const r = await runInPage<{ type: string; text: string; ipc: number }>(
      app.browser,
      `async () => {
        const page = await fetch('/app/settings');
        const ipc = await fetch('/__ipc/get_launch_args', { method: 'POST', body: new ArrayBuffer(0) });
        return { type: page.headers.get('content-type'), text: await page.text(), ipc: ipc.status };
      }`
    );
    expect(r.type).toBe('text/html');
    expect(r.text).toContain('<title>Zelvic</title>');
    expect(r.ipc).toBe(403);
  });

  it('answers through the binary path with the key', async () => {
    const r = await runInPage<{ status: number; body: unknown }>(
      app.browser,
      `async () => {
        const res = await fetch('/__ipc/get_launch_args', {
          method: 'POST',
          headers: { 'Zelvic-Invoke-Key': window.__ZELVIC_IPC__.key, 'Zelvic-Args': encodeURIComponent('{}') },
          body: new ArrayBuffer(0)
        });
        return { status: res.status, body: await res.json() };
      }`
    );
    expect(r.status).toBe(200);
    expect((r.body as string[]).slice(1)).toEqual(['--demo-arg', 'two words']);
  });

  it('takes a screenshot of the window', async () => {
    const png = await app.browser.takeScreenshot();
    expect(Buffer.from(png, 'base64').subarray(1, 4).toString()).toBe('PNG');
  });
});
