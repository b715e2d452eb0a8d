// The launcher, the opener, downloads, events, window and path services in the real web view.
// The desktop's default handler for web addresses, mail and folders is a script of the test's
// own, set up in the app's private XDG folders, so nothing outside is ever opened.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { homeEnv, invokeInPage, makeHome, runInPage, startApp, waitForPage, type App } from './harness';
import { installBridgeCalls } from './platformPage';

let app: App;
let stopped = false;
let home = '';
let opened = '';
let server: Server;
let base = '';
const track = Buffer.alloc(300000, 7);

function installHandler(home: string): string {
  const env = homeEnv(home);
  const log = join(home, 'opened.txt');
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  const script = join(home, 'open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, 'zelvic-e2e-open.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E opener\nExec=${script} %u\nNoDisplay=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;\n'
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\n' +
      ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'x-scheme-handler/tel', 'inode/directory']
        .map((t) => `${t}=zelvic-e2e-open.desktop`)
        .join('\n') +
      '\n'
  );
  return log;
}

async function waitFor<T>(probe: () => T | undefined | Promise<T | undefined>, ms = 10000): Promise<T> {
  const start = Date.now();
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() - start > ms) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url === '/track') {
      res.writeHead(200, { 'Content-Length': String(track.length) });
      return res.end(track);
    }
    res.writeHead(404);
    res.end('no such track');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  home = makeHome();
  opened = installHandler(home);
  app = await startApp({ home });
  await waitForPage(app.browser);
  await runInPage(app.browser, installBridgeCalls);
});

afterAll(async () => {
  if (!stopped) await app?.stop();
  rmSync(home, { recursive: true, force: true });
  await new Promise((r) => server?.close(r));
});

describe('cheap services', () => {
  it('answer from the window, the path service and the configuration', async () => {
    const cases: [string, Record<string, unknown>, unknown][] = [
      ['plugin:window|title', {}, 'Zelvic'],
      ['plugin:window|is_visible', {}, true],
      ['plugin:path|resolve_directory', { directory: 2 }, app.dataDir],
      ['plugin:path|resolve_directory', { directory: 2, path: 'minidlna/minidlna.conf' }, join(app.dataDir, 'minidlna/minidlna.conf')],
      ['plugin:path|join', { paths: [app.dataDir, 'covers', 'a.png'] }, join(app.dataDir, 'covers/a.png')],
      ['plugin:path|dirname', { path: '/a/b/c.json' }, '/a/b'],
      ['plugin:app|version', {}, '0.8.9'],
      ['plugin:os|platform', {}, 'linux']
    ];
    for (const [cmd, args, value] of cases) expect(await invokeInPage(app.browser, cmd, args)).toEqual({ ok: true, value });
    const size = await invokeInPage<{ width: number; height: number }>(app.browser, 'plugin:window|inner_size');
    expect(size.ok && size.value.width > 0 && size.value.height > 0).toBe(true);
  });

  it('delivers an emitted event to the page and refuses bad event names', async () => {
    expect(await invokeInPage(app.browser, 'plugin:event|emit', { event: 'e2e-ping', payload: { n: 1 } })).toEqual({ ok: true, value: null });
    const heard = await runInPage(app.browser, `async () => {
      for (let i = 0; i < 100 && !window.__acl.events['e2e-ping']; i++) await new Promise((r) => setTimeout(r, 20));
      return window.__acl.events['e2e-ping'];
    }`);
    expect(heard).toEqual([{ n: 1 }]);
    const bad = await invokeInPage(app.browser, 'plugin:event|listen', { event: 'bad name!' });
    expect(bad.ok ? '' : bad.failure).toMatch(/^invalid args `event` for command `listen`/);
  });
});

describe('the opener', () => {
  it('opens what its scopes admit with the default handler and refuses the rest', async () => {
    const cases: [string, Record<string, unknown>, string | null][] = [
      ['plugin:opener|open_url', { url: 'mailto:someone@example.org' }, null],
      ['plugin:opener|open_url', { url: `${base}/page` }, null],
      ['plugin:opener|open_url', { url: 'zelvic://import?src=x' }, 'Not allowed to open url zelvic://import?src=x'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      ['plugin:opener|open_path', { path: app.dataDir }, null],
      ['plugin:opener|open_path', { path: home }, `Not allowed to open path ${home}`],
      ['plugin:opener|open_path', { path: `${app.dataDir}/../x` }, `Not allowed to open path ${app.dataDir}/../x`]
    ];
    mkdirSync(app.dataDir, { recursive: true });
    for (const [cmd, args, failure] of cases) {
      const r = await invokeInPage(app.browser, cmd, args);
      expect(r).toEqual(failure === null ? { ok: true, value: null } : { ok: false, failure });
    }
    const lines = await waitFor(() => (openedLines().length >= 3 ? openedLines() : undefined));
    expect(lines).toEqual(expect.arrayContaining(['mailto:someone@example.org', `${base}/page`]));
    expect(lines.some((l) => l.endsWith(app.dataDir) || l === `file://${app.dataDir}`)).toBe(true);
  });

  it('hands a clicked link that opens a new window to the default handler', async () => {
    await runInPage(app.browser, `async () => {
      const a = document.createElement('a');
      a.id = 'e2e-link';
      a.href = ${JSON.stringify(base + '/clicked')};
      a.target = '_blank';
      a.textContent = 'help';
      a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;font-size:40px;background:white';
      document.body.appendChild(a);
      return true;
    }`);
    await app.browser.$('#e2e-link').click();
    await waitFor(() => (openedLines().includes(`${base}/clicked`) ? true : undefined));
    expect(await app.browser.getUrl()).toMatch(/^zelvic-app:\/\/localhost\//);
  });
});

describe('downloads', () => {
  it('write the body into the local data folder with progress', async () => {
    const target = join(app.dataDir, 'tracks/t1');
    mkdirSync(join(app.dataDir, 'tracks'), { recursive: true });
    const r = await runInPage<{ ok: boolean; failure?: string; last?: { progressTotal: number; total: number } }>(
      app.browser,
      `async () => {
        const onProgress = window.__acl.channel(77001);
        try {
          await window.__acl.invoke('plugin:upload|download', { url: ${JSON.stringify(base + '/track')}, path: ${JSON.stringify(target)}, onProgress });
        } catch (e) { return { ok: false, failure: e.message }; }
        const messages = window.__acl.channels[77001];
        return { ok: true, last: messages[messages.length - 1].message };
      }`
    );
    expect(r).toEqual({ ok: true, last: expect.objectContaining({ progressTotal: track.length, total: track.length }) });
    expect(readFileSync(target).equals(track)).toBe(true);
  });

  it('leave no file after a failed download and write nowhere outside the scope', async () => {
    const target = join(app.dataDir, 'tracks/t2');
    const missing = await invokeInPage(app.browser, 'plugin:upload|download', { url: `${base}/missing`, path: target });
    expect(missing).toEqual({ ok: false, failure: `download of ${base}/missing failed with HTTP status 404` });
    expect(existsSync(target)).toBe(false);
    const outside = await invokeInPage(app.browser, 'plugin:upload|download', { url: `${base}/track`, path: join(home, 'x') });
    expect(outside).toEqual({ ok: false, failure: `forbidden path: ${join(home, 'x')}` });
    const scheme = await invokeInPage(app.browser, 'plugin:upload|download', { url: 'file:///etc/passwd', path: target });
    expect(scheme).toEqual({ ok: false, failure: 'url not allowed on the configured scope: file:///etc/passwd' });
  });
});

describe('the process launcher', () => {
  const conf = () => join(app.dataDir, 'minidlna/minidlna.conf');

  it('refuses every start but the media server with its set-up arguments', async () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ program: 'binaries/minidlnad', sidecar: true, args: ['-f', '/etc/minidlna.conf', '-S'] }, 'program not allowed on the configured shell scope: binaries/minidlnad'],
      [{ program: 'binaries/minidlnad', sidecar: true, args: ['-f', conf(), '-S', '-R'] }, 'program not allowed on the configured shell scope: binaries/minidlnad'],
      [{ program: 'binaries/minidlnad', sidecar: true, args: ['-f', `${app.dataDir}/../x.conf`, '-S'] }, 'program not allowed on the configured shell scope: binaries/minidlnad'],
      [{ program: 'binaries/minidlnad', sidecar: false, args: ['-f', conf(), '-S'] }, 'program not allowed on the configured shell scope: binaries/minidlnad'],
      [{ program: '/usr/sbin/minidlnad', args: ['-f', conf(), '-S'] }, 'program not allowed on the configured shell scope: /usr/sbin/minidlnad'],
      [{ program: '/bin/sh', args: ['-c', 'id'] }, 'program not allowed on the configured shell scope: /bin/sh'],
      [{ program: 'binaries/other', sidecar: true, args: [] }, 'sidecar binaries/other is not configured']
    ];
    for (const [args, failure] of cases) {
      for (const cmd of ['plugin:shell|spawn', 'plugin:shell|execute']) {
        const r = await invokeInPage(app.browser, cmd, { ...args, onEvent: '__CHANNEL__:1' });
        expect({ cmd, args, r }).toEqual({ cmd, args, r: { ok: false, failure } });
      }
    }
  });

  it('streams the output and the end of a media server that cannot start', async () => {
    mkdirSync(join(app.dataDir, 'minidlna'), { recursive: true });
    writeFileSync(conf(), 'bogus_option=1\n');
    const r = await runInPage<{ pid: number; events: { event: string; payload: unknown }[] }>(
      app.browser,
      `async () => {
        const onEvent = window.__acl.channel(77002);
        const pid = await window.__acl.invoke('plugin:shell|spawn', { program: 'binaries/minidlnad', sidecar: true, args: ['-f', ${JSON.stringify(conf())}, '-S'], onEvent });
        const messages = window.__acl.channels[77002];
        for (let i = 0; i < 250 && !messages.some((m) => m.message.event === 'Terminated'); i++) await new Promise((r) => setTimeout(r, 20));
        return { pid, events: messages.sort((a, b) => a.index - b.index).map((m) => m.message) };
      }`
    );
    expect(r.pid).toBeGreaterThan(0);
    expect(r.events[r.events.length - 1]).toEqual({ event: 'Terminated', payload: { code: 255, signal: null } });
    expect(r.events.some((e) => e.event !== 'Terminated' && String(e.payload).includes('bogus_option'))).toBe(true);
  });

  // Last: it ends the program. (A second program beside this one would hand over to it.)
  it('ends a running media server when the page closes its window', async () => {
    const dir = join(app.dataDir, 'minidlna');
    for (const d of ['db', 'logs', 'media']) mkdirSync(join(dir, d), { recursive: true });
    writeFileSync(
      conf(),
      ['friendly_name=Zelvic Music', 'port=8200', 'inotify=yes', 'notify_interval=60', `db_dir=${dir}/db`, `log_dir=${dir}/logs`,
        'presentation_url=http://127.0.0.1:8200/', `media_dir=A,${dir}/media`].join('\n')
    );
    const spawned = await invokeInPage<number>(app.browser, 'plugin:shell|spawn', {
      program: 'binaries/minidlnad',
      sidecar: true,
      args: ['-f', conf(), '-S'],
      onEvent: '__CHANNEL__:5'
    });
    expect(spawned.ok).toBe(true);
    const pid = spawned.ok ? spawned.value : 0;
    // The child has its pid before it has become the program.
    const program = () => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    expect(await waitFor(() => (program() === '/usr/sbin/minidlnad' ? program() : undefined))).toBe('/usr/sbin/minidlnad');
    // The page closes its window (as Ctrl+Q does): the last window gone, the program ends.
    await app.browser.execute(() => {
      const w = window as unknown as { __acl: { invoke(cmd: string, args: unknown): Promise<unknown> } };
      setTimeout(() => void w.__acl.invoke('plugin:window|close', {}).catch(() => {}), 200);
    });
    const alive = () => existsSync(`/proc/${pid}`) && !/\) [ZX] /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
    await waitFor(() => (alive() ? undefined : true));
    stopped = true;
    await app.stop();
  });
});
