// The local-network commands through the real page. The run is inside a namespace with only
// loopback (multicast routed on lo), so a media server started here is the only device.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForPage, type App } from './harness';

const mediaPort = 8219;

// A minidlna of our own: its own configuration, database folder and port, on lo only.
async function startMediaServer(dir: string): Promise<ChildProcess> {
  mkdirSync(join(dir, 'media'), { recursive: true });
  mkdirSync(join(dir, 'db'), { recursive: true });
  const conf = join(dir, 'minidlna.conf');
  writeFileSync(
    conf,
    [
      `media_dir=A,${join(dir, 'media')}`,
      `db_dir=${join(dir, 'db')}`,
      `log_dir=${dir}`,
      `port=${mediaPort}`,
      'network_interface=lo',
      'friendly_name=Zelvic E2E',
      'inotify=no',
      ''
    ].join('\n')
  );
  const child = spawn('minidlnad', ['-S', '-f', conf, '-P', join(dir, 'minidlna.pid')], { stdio: 'ignore' });
  const start = Date.now();
  while (Date.now() - start < 10000) {
    try {
      const r = await fetch(`http://127.0.0.1:${mediaPort}/rootDesc.xml`);
      if (r.ok) return child;
    } catch {
      /* not yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGTERM');
  throw new Error('minidlna did not start');
}

describe('local network commands in the real web view', () => {
  let app: App;
  let media: ChildProcess | undefined;
  const mediaDir = mkdtempSync(join(tmpdir(), 'zelvic-e2e-minidlna-'));

  beforeAll(async () => {
    media = await startMediaServer(mediaDir);
    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => {
    await app?.stop();
    if (media && media.exitCode === null) {
      media.kill('SIGTERM');
      await new Promise((r) => (media!.exitCode !== null ? r(null) : media!.once('exit', r)));
    }
    rmSync(mediaDir, { recursive: true, force: true });
  });

  it('delivers an ssdp-response event for the media server, then answers null', async () => {
    await runInPage(
      app.browser,
      `async () => {
        const seen = (window.__ssdpSeen = []);
        const inner = window.__zelvic_dispatch;
        window.__zelvic_dispatch = (m) => {
          if (m.t === 'event' && (m.event === 'ssdp-response' || m.event === 'ssdp-error'))
            seen.push({ name: m.event, payload: m.payload });
          inner(m);
        };
        return null;
      }`
    );
    const outcome = await invokeInPage(app.browser, 'start_ssdp_raw_scan');
    expect(outcome).toEqual({ ok: true, value: null });
    const seen = await runInPage<{ name: string; payload: unknown }[]>(app.browser, 'async () => window.__ssdpSeen');
    expect(seen.every((e) => e.name === 'ssdp-response' && typeof e.payload === 'string')).toBe(true);
    const replies = seen.map((e) => JSON.parse(e.payload as string));
    const root = replies.find(
      (r) => r.location === `http://127.0.0.1:${mediaPort}/rootDesc.xml` && r.search_target === 'upnp:rootdevice'
    );
    expect(root).toBeDefined();
    expect(Object.keys(root)).toEqual(['location', 'search_target', 'server', 'usn']);
    expect(root.server).toContain('MiniDLNA');
    expect(app.output()).toContain('Multicast: Binding to local interface 0.0.0.0:0');
  });

  it('lists the interface addresses once each, IPv4 first', async () => {
    const outcome = await invokeInPage<string[]>(app.browser, 'get_local_interfaces');
    expect(outcome.ok).toBe(true);
    if (!outcome.ok) return;
    expect(outcome.value[0]).toBe('127.0.0.1');
    expect(new Set(outcome.value).size).toBe(outcome.value.length);
    // Other tests may have added IPv4 addresses (a bridge for renderers): only the order is fixed.
    const firstV6 = outcome.value.findIndex((a) => a.includes(':'));
    expect(outcome.value.slice(firstV6 < 0 ? outcome.value.length : firstV6).every((a) => a.includes(':'))).toBe(true);
  });

  it('refuses to share without a local address or outside the exports folder, and stops while idle', async () => {
    const exportsDir = join(app.dataDir, 'exports');
    mkdirSync(exportsDir, { recursive: true });
    const file = join(exportsDir, 'sync-database.json');
    writeFileSync(file, '{"version":53}');
    expect(await invokeInPage(app.browser, 'start_export_server', { fullPath: file })).toEqual({
      ok: false,
      failure: "The Local IP Address wasn't available in the network interfaces list/table"
    });
    const outside = join(app.home, 'elsewhere.json');
    writeFileSync(outside, '{}');
    expect(await invokeInPage(app.browser, 'start_export_server', { fullPath: outside })).toEqual({
      ok: false,
      failure: `File not found at: ${outside}`
    });
    expect(await invokeInPage(app.browser, 'start_export_server', { fullPath: 'exports/sync-database.json' })).toEqual({
      ok: false,
      failure: 'Provided path is not absolute'
    });
    const missing = await invokeInPage(app.browser, 'start_export_server', {});
    expect(missing.ok).toBe(false);
    if (!missing.ok) expect(missing.failure).toContain('command start_export_server missing required key fullPath');
    expect(await invokeInPage(app.browser, 'stop_export_server')).toEqual({ ok: true, value: null });
  });
});
