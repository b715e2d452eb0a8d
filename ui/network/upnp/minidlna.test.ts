// ContentDirectory against a real media server: minidlna serving generated, tagged files.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { loopbackFetch } from './testing/fetch';
import { startMinidlna, type Minidlna } from './testing/minidlna';
import { makeFlac, tempDir } from './testing/rig';

vi.mock('../../platform/http', async () => ({ fetch: (await import('./testing/fetch')).loopbackFetch }));

import { DEVICE_TYPES, UPNP_CLASSES } from './constants';
import { createDeviceClient, type DeviceClient } from './deviceClient';
import { parseBrowseResult, type BrowseFolder } from './didl';

const ALBUM = "L'été 1984";
const ODD_TITLE = 'Sœur & "Frère" <live> 🎵';
const MANY = 205;

let server: Minidlna;
let media: ReturnType<typeof tempDir>;
let client: DeviceClient;

beforeAll(async () => {
  media = tempDir('media');
  mkdirSync(join(media.path, 'Album One'));
  mkdirSync(join(media.path, 'Many'));
  const tags = { artist: 'AC/DC & Co', album: ALBUM };
  await Promise.all([
    makeFlac(join(media.path, 'Album One', '01.flac'), { ...tags, title: ODD_TITLE, track: 1 }),
    makeFlac(join(media.path, 'Album One', '02.flac'), { ...tags, title: '007', track: 2 }),
    makeFlac(join(media.path, 'Album One', '03.flac'), { ...tags, title: '1984', track: 3 }),
    makeFlac(join(media.path, 'Many', 'm000.flac'), { artist: 'Crowd <&>', album: 'Many', title: 'Many "quoted" & <marked>', track: 1 })
  ]);
  for (let i = 1; i < MANY; i++) copyFileSync(join(media.path, 'Many', 'm000.flac'), join(media.path, 'Many', `m${String(i).padStart(3, '0')}.flac`));
  server = await startMinidlna(media.path);
  client = createDeviceClient({ url: server.url });
}, 60000);

afterAll(async () => {
  await server?.stop();
  media?.remove();
});

function browse(ObjectID: string, StartingIndex = 0, RequestedCount = 200) {
  return client.callAction('ContentDirectory', 'Browse', {
    ObjectID,
    BrowseFlag: 'BrowseDirectChildren',
    Filter: '*',
    StartingIndex,
    RequestedCount,
    SortCriteria: ''
  });
}

async function child(parent: string, title: string): Promise<BrowseFolder> {
  const { folders } = parseBrowseResult(await browse(parent));
  const found = folders.find((f) => f.title === title);
  if (!found) throw new Error(`no container "${title}" under ${parent}: ${folders.map((f) => f.title).join(', ')}`);
  return found;
}

async function albumContainer(title: string): Promise<BrowseFolder> {
  return child((await child('1', 'Album')).id, title);
}

describe('minidlna', () => {
  it('describes itself as a media server with a ContentDirectory', async () => {
    const description = await client.getDeviceDescription();
    expect(description.deviceType).toBe(DEVICE_TYPES.mediaServer);
    expect(description.friendlyName).toBe('Zelvic Test Server');
    const cds = description.services['urn:upnp-org:serviceId:ContentDirectory'];
    expect(cds.controlURL).toMatch(/^http:\/\/127\.0\.0\.1:\d+\//);
    const service = await client.getServiceDescription('ContentDirectory');
    expect(service.actions.Browse.inputs.map((i) => i.name)).toEqual(['ObjectID', 'BrowseFlag', 'Filter', 'StartingIndex', 'RequestedCount', 'SortCriteria']);
  });

  it('lists album containers under Music, Album', async () => {
    const album = await albumContainer(ALBUM);
    expect(album.class).toBe(UPNP_CLASSES.musicAlbum);
    expect(typeof album.id).toBe('string');
  });

  it('lists an album with its tracks, every text exactly as tagged', async () => {
    const { folders, items } = parseBrowseResult(await browse((await albumContainer(ALBUM)).id));
    expect(folders).toEqual([]);
    expect(items.map((i) => i.title).sort()).toEqual(['007', '1984', ODD_TITLE].sort());
    const odd = items.find((i) => i.title === ODD_TITLE)!;
    expect(odd).toMatchObject({ class: UPNP_CLASSES.musicTrack, artist: 'AC/DC & Co', album: ALBUM });
    expect(odd.res!['#text']).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/MediaItems\/\d+\.flac$/);
    expect(odd.res!['@_size']).toMatch(/^\d+$/);
    expect(odd.res!['@_duration']).toMatch(/^0:00:01/);
  });

  it('pages a big container: a full page of 200, then the rest', async () => {
    const many = (await albumContainer('Many')).id;
    const first = await browse(many, 0, 200);
    const second = await browse(many, 200, 200);
    expect([first.NumberReturned, first.TotalMatches, second.NumberReturned]).toEqual(['200', String(MANY), String(MANY - 200)]);
    const ids = [...parseBrowseResult(first).items, ...parseBrowseResult(second).items].map((i) => i.id);
    expect(new Set(ids).size).toBe(MANY);
    expect(parseBrowseResult(first).items[199]).toMatchObject({ title: 'Many "quoted" & <marked>', artist: 'Crowd <&>' });
  });

  it('searches tracks by title, and pages search results', async () => {
    const search = (SearchCriteria: string, StartingIndex: number, RequestedCount: number) =>
      client.callAction('ContentDirectory', 'Search', { ContainerID: '0', SearchCriteria, Filter: '*', StartingIndex, RequestedCount, SortCriteria: '' });
    const byTitle = await search('upnp:class derivedfrom "object.item.audioItem" and dc:title contains "Frère"', 0, 10);
    expect(parseBrowseResult(byTitle).items.map((i) => i.title)).toEqual([ODD_TITLE]);
    const page = await search('upnp:class derivedfrom "object.item.audioItem"', 10, 10);
    expect([page.NumberReturned, page.TotalMatches]).toEqual(['10', String(MANY + 3)]);
    expect(parseBrowseResult(page).items).toHaveLength(10);
  });

  it('a container that does not exist is a coded fault', async () => {
    await expect(browse('no-such-container')).rejects.toMatchObject({ code: 'EUPNP', extra: { errorCode: 701, httpCode: 500 } });
  });
});
