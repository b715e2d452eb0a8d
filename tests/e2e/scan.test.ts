import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForPage, type App } from './harness';

interface ScanFolder {
  id: string;
  title: string;
  path: string;
  items: { id: string; title: string; path: string }[];
}

interface Recorded {
  reply?: { total_folders: number; total_files: number };
  failure?: string;
  // How many channel messages the page had when the reply arrived, and how many in all.
  atReply: number;
  messages: { index: number; message: ScanFolder }[];
}

// Calls scan_filesystem with a channel of our own and records, through the page's channel
// dispatcher, every message and how many had arrived when the reply did. With `hostile`, the
// page first tries to replace the host's delivery and its dispatcher throws on every third
// message.
function scanInPage(app: App, rootPath: string, hostile = false): Promise<Recorded> {
  return runInPage<Recorded>(
    app.browser,
    `async () => {
      const channelId = 900000 + Math.floor(Math.random() * 1000);
      const messages = [];
      const original = window.__zelvic_dispatch;
      if (${hostile}) {
        try {
          window.__zelvic_deliver = () => {};
        } catch {}
      }
      window.__zelvic_dispatch = (m) => {
        if (m && m.t === 'channel' && m.id === channelId) {
          messages.push({ index: m.index, message: m.message });
          if (${hostile} && m.index % 3 === 0) throw new Error('a failing folder handler');
        } else if (original) original(m);
      };
      try {
        const post = (m) => window.webkit.messageHandlers.zelvic.postMessage(m);
        const args = { rootPath: ${JSON.stringify(rootPath)}, onEvent: '__CHANNEL__:' + channelId };
        let outcome;
        try {
          outcome = { reply: await post({ key: window.__ZELVIC_IPC__.key, cmd: 'scan_filesystem', args }) };
        } catch (e) {
          outcome = { failure: e.message };
        }
        const atReply = messages.length;
        // Anything sent after the reply would show up here.
        await new Promise((r) => setTimeout(r, 300));
        return { ...outcome, atReply, messages };
      } finally {
        window.__zelvic_dispatch = original;
      }
    }`
  );
}

describe('the folder scan in the real web view', () => {
  let app: App;
  let base: string;
  let root: string;
  const albums = 120;

  beforeAll(async () => {
    base = mkdtempSync(join(tmpdir(), 'zelvic-scan-e2e-'));
    root = join(base, 'music');
    mkdirSync(join(base, 'outside'));
    writeFileSync(join(base, 'outside', 'o.aac'), 'x');
    for (let a = 0; a < albums; a++) {
      const album = join(root, `Artist ${a % 7}`, `Album ${a}`);
      mkdirSync(album, { recursive: true });
      for (const name of ['01.flac', '02.MP3', 'cover.jpg']) writeFileSync(join(album, name), 'x');
    }
    writeFileSync(join(root, 'loose.ogg'), 'x');
    symlinkSync('../outside', join(root, 'Linked'));
    symlinkSync('..', join(root, 'Artist 0', 'up'));
    const bad = Buffer.concat([Buffer.from(root + '/'), Buffer.from([0xff]), Buffer.from('Bad')]);
    mkdirSync(bad);
    writeFileSync(Buffer.concat([bad, Buffer.from('/t.wav')]), 'x');

    app = await startApp();
    await waitForPage(app.browser);
  });
  afterAll(async () => {
    await app?.stop();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it('delivers every folder, in index order, before the reply', async () => {
    const r = await scanInPage(app, root);
    expect(r.failure).toBeUndefined();
    const total = albums + 3;
    expect(r.reply).toEqual({ total_folders: total, total_files: albums * 2 + 3 });
    expect(r.atReply).toBe(total);
    expect(r.messages.map((m) => m.index)).toEqual([...Array(total).keys()]);

    const folders = r.messages.map((m) => m.message);
    expect(folders[0]).toEqual({
      id: root,
      title: 'music',
      path: root,
      items: [{ id: `${root}/loose.ogg`, title: 'loose.ogg', path: `${root}/loose.ogg` }]
    });
    const byPath = new Map(folders.map((f) => [f.path, f.items.map((i) => i.title).sort()]));
    expect(byPath.size).toBe(total);
    expect(byPath.get(`${root}/Artist 3/Album 10`)).toEqual(['01.flac', '02.MP3']);
    expect(byPath.get(`${root}/Linked`)).toEqual(['o.aac']);
    expect(byPath.get(`${root}/\u{FFFD}Bad`)).toEqual(['t.wav']);
    expect([...byPath.keys()].some((p) => p.includes('/up/'))).toBe(false);
  });

  it('still delivers every folder before the reply when the handler throws or the page meddles', async () => {
    const r = await scanInPage(app, root, true);
    const total = albums + 3;
    expect(r.reply).toEqual({ total_folders: total, total_files: albums * 2 + 3 });
    expect(r.atReply).toBe(total);
    expect(r.messages.map((m) => m.index)).toEqual([...Array(total).keys()]);
  });

  it('answers a missing root with empty totals and refuses bad arguments', async () => {
    const missing = await scanInPage(app, join(base, 'nothing here'));
    expect(missing).toMatchObject({ reply: { total_folders: 0, total_files: 0 }, atReply: 0, messages: [] });

    expect(await invokeInPage(app.browser, 'scan_filesystem', { rootPath: root })).toEqual({
      ok: false,
      failure:
        'invalid args `onEvent` for command `scan_filesystem`: command scan_filesystem missing required key onEvent'
    });
  });
});
