// A library handed from one program to another across a network link: the sharer starts sharing
// from its backup page, the other is started with the import link, shows the source and what
// the file holds, imports after a click, and then holds and finds the sharer's library.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { withDatabase } from './databasePage';
import { waitForPage } from './harness';
import { openRoute, press, shootScreen, typeInto, waitForText } from './screens';
import { createLink, headerOf, searchFrom, startAppIn, type HostApp, type Link } from './twoHosts';

const library = `async (m) => {
  for (let i = 0; i < 200 && !window.__zelvicSources; i++) await new Promise((r) => setTimeout(r, 50));
  (await window.__zelvicSources()).libraries.addLibrary({ libraryId: 'uuid:nas-a', UDN: 'uuid:nas-a', type: 'dlna', enabled: true, friendlyName: 'NAS of A', href: 'http://10.99.0.1:8200/rootDesc.xml' });
  const db = m.db.libraryDb;
  await db.artists.put({ artistId: 'artist-sr', name: 'Sigur Rós', libraryId: 'uuid:nas-a' });
  await db.albums.bulkPut([
    { albumId: 'album-takk', title: 'Takk', artistId: 'artist-sr', albumartist: 'Sigur Rós', libraryId: 'uuid:nas-a', year: 2005, tracks: 2 },
    { albumId: 'album-agaetis', title: 'Ágætis byrjun', artistId: 'artist-sr', albumartist: 'Sigur Rós', libraryId: 'uuid:nas-a', year: 1999, tracks: 1 }
  ]);
  const track = (trackId, albumId, album, title, no) => ({ trackId, albumId, album, title, artistId: 'artist-sr', artist: 'Sigur Rós', libraryId: 'uuid:nas-a', sourceRef: '64$' + no, track: { no, of: 2 }, duration: 300 });
  await db.tracks.bulkPut([
    track('track-hoppipolla', 'album-takk', 'Takk', 'Hoppípolla', 1),
    track('track-glosoli', 'album-takk', 'Takk', 'Glósóli', 2),
    track('track-svefn', 'album-agaetis', 'Ágætis byrjun', 'Svefn-g-englar', 1)
  ]);
  await db.likes.add({ itemId: 'album-takk', type: 'album', date: '2026-12-01T10:00:00.000Z' });
  await db.playbackHistory.bulkAdd([
    { trackId: 'track-hoppipolla', albumId: 'album-takk', timestamp: 1765000000000, playbackDuration: 200, playbackPercentage: 66 },
    { trackId: 'track-svefn', albumId: 'album-agaetis', timestamp: 1765000500000, playbackDuration: 100, playbackPercentage: 33 }
  ]);
  return true;
}`;

const held = `async (m) => {
  const db = m.db.libraryDb;
  const ids = async (table, key) => (await db.table(table).toArray()).map((row) => row[key]).sort();
  return {
    albums: await ids('albums', 'albumId'),
    tracks: await ids('tracks', 'trackId'),
    likes: await ids('likes', 'itemId'),
    plays: (await db.playbackHistory.toArray()).map((p) => p.trackId + '@' + p.timestamp).sort(),
    found: m.search.searchIndex.search('hoppipolla').map((r) => r.id),
    libraries: (await window.__zelvicSources()).libraries.listLibraries().map((l) => l.libraryId)
  };
}`;

describe('a library handed from one program to another', () => {
  let link: Link;
  let sharer: HostApp;
  let receiver: HostApp | undefined;

  beforeAll(async () => {
    link = createLink();
    sharer = await startAppIn(link.a.ns);
    await waitForPage(sharer.browser);
    await withDatabase(sharer.browser, library);
  });
  afterAll(async () => {
    await receiver?.stop();
    await sharer?.stop();
    link?.remove();
  });

  const syncFile = () => join(sharer.dataDir, 'exports/sync-database.json');
  const shareUrl = () => `http://${link.a.address}:41235/download/db`;

  it('shares from the backup page with a code that the SSDP responder also gives', async () => {
    await openRoute(sharer.browser, '/app/libraries/manage');
    await waitForText(sharer.browser, 'Start Sync');
    await shootScreen(sharer.browser, 'backup-sync-before-sharing');
    await press(sharer.browser, 'Start Sync');
    await waitForText(sharer.browser, 'Use network discovery on the other device to import.');
    const code = await sharer.browser.execute(() => document.querySelector('[aria-label="Verification Code"]')?.textContent?.trim());
    expect(code).toMatch(/^\d{4}$/);
    expect(existsSync(syncFile())).toBe(true);
    await shootScreen(sharer.browser, 'backup-sync-sharing');

    const reply = searchFrom(link.b.ns, 'urn:zelvic-org:service:export:1');
    expect(reply).not.toBeNull();
    expect(headerOf(reply!, 'LOCATION')).toBe(shareUrl());
    expect(headerOf(reply!, 'X-ZELVIC-CODE')).toBe(code);
  });

  it('is imported by a program started with the import link, after it showed the source and the counts', async () => {
    const importLink = `zelvic://import?src=${encodeURIComponent(shareUrl())}`;
    receiver = await startAppIn(link.b.ns, { args: [importLink] });
    await waitForPage(receiver.browser);
    const asking = await waitForText(receiver.browser, 'Import this library?');
    expect(asking).toContain(`Source: ${link.a.address}`);
    expect(asking).toMatch(/albums\s*2\s*tracks\s*3\s*artists\s*1\s*likes\s*1\s*plays\s*2/);
    expect(await withDatabase(receiver.browser, `async (m) => m.db.libraryDb.tracks.count()`)).toBe(0);
    await shootScreen(receiver.browser, 'import-confirm');

    await press(receiver.browser, 'Import');
    await waitForText(receiver.browser, 'All systems ready.');
    await shootScreen(receiver.browser, 'import-done');
    expect(await withDatabase(receiver.browser, held)).toEqual({
      albums: ['album-agaetis', 'album-takk'],
      tracks: ['track-glosoli', 'track-hoppipolla', 'track-svefn'],
      likes: ['album-takk'],
      plays: ['track-hoppipolla@1765000000000', 'track-svefn@1765000500000'],
      found: ['track-hoppipolla'],
      libraries: ['uuid:nas-a']
    });

    // The search screen finds the handed tracks (their media server is out of reach from here).
    await typeInto(receiver.browser, 'Search', 'Svefn');
    await waitForText(receiver.browser, 'Some libraries are unreachable');
    await press(receiver.browser, 'Show remote content');
    await waitForText(receiver.browser, 'Svefn-g-englar');
  });

  it('removes the shared file when sharing stops, and when the program ends while sharing', async () => {
    await press(sharer.browser, 'Stop');
    await waitForText(sharer.browser, 'Start Sync');
    await sharer.browser.waitUntil(async () => !existsSync(syncFile()), { timeout: 10000, timeoutMsg: 'the shared file stayed' });
    expect(searchFrom(link.b.ns, 'urn:zelvic-org:service:export:1', 2000)).toBeNull();

    await press(sharer.browser, 'Start Sync');
    await waitForText(sharer.browser, 'Verification Code');
    expect(existsSync(syncFile())).toBe(true);
    await sharer.browser.deleteSession();
    const start = Date.now();
    while (existsSync(syncFile()) && Date.now() - start < 15000) await new Promise((r) => setTimeout(r, 100));
    expect(existsSync(syncFile())).toBe(false);
  });
});
