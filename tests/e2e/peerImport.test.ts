// The import page against a hostile peer on loopback: every bad answer ends in "Import Failed"
// with its reason and nothing written; an address that is no share is not fetched unasked.
import { readdirSync, statSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withDatabase } from './databasePage';
import { runInPage, startApp, waitForPage, type App } from './harness';
import { openRoute, press, shootScreen, waitForText } from './screens';

const PORT = 41235;
const SHARE = `http://127.0.0.1:${PORT}/download/db`;
const marker = `zelvic-evil-${process.pid}`;

type Behaviour = (req: IncomingMessage, res: ServerResponse) => void;

const peerFile = (tracks: unknown[] = [{ trackId: 'track-1', albumId: 'album-1', title: 'Hoppípolla', libraryId: 'lib-nas' }]) =>
  JSON.stringify({
    version: 53,
    export_date: '2026-12-21_10:00',
    total_albums: 1,
    artists: [],
    albums: [{ albumId: 'album-1', title: 'Takk', libraryId: 'lib-nas', covers: ['album-1-cover.jpg'] }],
    tracks,
    likes: [],
    playbackHistory: [],
    downloads: [],
    lyrics: [],
    dlna_libraries: [{ libraryId: 'lib-nas', type: 'dlna', enabled: true }]
  });

const json = (body: string): Behaviour => (_req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(body);
};

const BEHAVIOURS: Record<string, Behaviour> = {
  stall: (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.write('{"version":53,');
  },
  declaredOverCap: (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(600 * 1024 * 1024) });
    res.write('{');
  },
  streamOverCap: (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    const piece = Buffer.alloc(64 * 1024, 0x20);
    let sent = 0;
    const more = () => {
      while (sent < 64 * 1024 * 1024 && !res.destroyed && res.write(piece)) sent += piece.length;
      if (!res.destroyed && sent < 64 * 1024 * 1024) res.once('drain', more);
    };
    more();
  },
  wrongShape: json('{"version":"53","artists":[],"albums":[],"tracks":{}}'),
  craftedIds: json(
    peerFile([
      { trackId: `../../../../../../../../tmp/${marker}`, albumId: 'album-1', libraryId: 'lib-nas' },
      { trackId: 'track-2', albumId: `../../${marker}`, libraryId: 'lib-nas' }
    ])
  ),
  good: json(peerFile())
};

let server: Server;
let behaviour: Behaviour = BEHAVIOURS.good;
let requests = 0;
let app: App;

beforeAll(async () => {
  server = createServer((req, res) => {
    requests++;
    behaviour(req, res);
  });
  await new Promise<void>((resolve) => server.listen(PORT, '127.0.0.1', resolve));
  app = await startApp();
  await waitForPage(app.browser);
});

const REAL_CAP = 512 * 1024 * 1024;

/** Limits a test reaches in seconds instead of minutes. */
async function setLimits(limits: { stallMs: number; maxBytes: number }): Promise<void> {
  await runInPage(
    app.browser,
    `async () => {
      for (let i = 0; i < 200 && !window.__zelvicSharing; i++) await new Promise((r) => setTimeout(r, 50));
      Object.assign((await window.__zelvicSharing()).peerImport.PEER_DOWNLOAD_LIMITS, ${JSON.stringify(limits)});
      return true;
    }`
  );
}

afterAll(async () => {
  await app?.stop();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
});

/** Opens the import page for `src` as a new visit, as the frame does for a link. */
async function openImport(src: string): Promise<void> {
  await openRoute(app.browser, '/app/libraries');
  await openRoute(app.browser, `/app/import?src=${encodeURIComponent(src)}`);
}

const rows = () =>
  withDatabase<number>(app.browser, `async (m) => (await Promise.all(['artists', 'albums', 'tracks', 'likes', 'playbackHistory', 'downloads', 'lyrics'].map((t) => m.db.libraryDb.table(t).count()))).reduce((a, b) => a + b, 0)`);

function filesNamed(root: string, part: string): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    let entries: string[] = [];
    try {
      entries = readdirSync(dir);
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry);
      if (entry.includes(part)) found.push(path);
      try {
        if (statSync(path).isDirectory()) walk(path);
      } catch {
        /* gone */
      }
    }
  };
  walk(root);
  return found;
}

describe('the import page against a hostile peer', () => {
  it.each([
    ['stalls after its headers', 'stall', 1500, REAL_CAP, 'request timed out: nothing arrived for 1500 ms'],
    ['declares a body over the cap', 'declaredOverCap', 30_000, REAL_CAP, `Response body larger than ${REAL_CAP} bytes`],
    ['streams a body past the cap', 'streamOverCap', 30_000, 4 * 1024 * 1024, 'Response body larger than 4194304 bytes'],
    ['serves a file of the wrong shape', 'wrongShape', 30_000, REAL_CAP, 'The file is not a library export: its "version" is missing or not a number.'],
    ['serves crafted ids', 'craftedIds', 30_000, REAL_CAP, 'The file is not a library export: "tracks" holds an unsafe trackId: "../../../../../../../../tmp/zelvic-evil']
  ])('ends a peer that %s in "Import Failed" with its reason, nothing written', async (_case, name, stallMs, maxBytes, reason) => {
    await setLimits({ stallMs, maxBytes });
    behaviour = BEHAVIOURS[name];
    await openImport(SHARE);
    const shown = await waitForText(app.browser, reason);
    expect(shown).toContain('Import Failed');
    expect(shown).toContain('Scan Again');
    expect(await rows()).toBe(0);
  });

  it('creates no file outside its folders for crafted ids', () => {
    expect([...filesNamed(app.home, marker), ...filesNamed(tmpdir(), marker)]).toEqual([]);
  });

  it('tries the same source again on "Scan Again"', async () => {
    behaviour = BEHAVIOURS.wrongShape;
    await openImport(SHARE);
    await waitForText(app.browser, 'Import Failed');
    await shootScreen(app.browser, 'import-failed');
    behaviour = BEHAVIOURS.good;
    await press(app.browser, 'Scan Again');
    await waitForText(app.browser, 'Import this library?');
    await press(app.browser, 'Cancel');
    await app.browser.waitUntil(async () => (await app.browser.execute(() => location.pathname)) !== '/app/import', { timeout: 10000 });
    expect(await rows()).toBe(0);
  });

  it('fetches nothing from an address that is no share until the user agrees', async () => {
    behaviour = BEHAVIOURS.good;
    const before = requests;
    await openImport(`http://127.0.0.1:${PORT}/elsewhere.json`);
    const shown = await waitForText(app.browser, 'Download from it only if you trust it.');
    expect(shown).toContain('It is not the address of a library shared by Zelvic.');
    expect(requests).toBe(before);
    await shootScreen(app.browser, 'import-warning');
    await press(app.browser, 'Download');
    await waitForText(app.browser, 'Import this library?');
    expect(requests).toBe(before + 1);
    await press(app.browser, 'Import');
    await waitForText(app.browser, 'All systems ready.');
    expect(await rows()).toBe(2);
  });
});
