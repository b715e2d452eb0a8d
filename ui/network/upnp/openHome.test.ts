import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loopbackFetch, stubFetch } from './testing/fetch';
import { deviceXml, scpdXml, soapResponse } from './testing/fixtures';
import { PROTOCOL_INFO, startOpenHomeDevice, type OpenHomeDevice, type OpenHomeDeviceOptions } from './testing/openHomeDevice';

const plugin = vi.hoisted(() => ({ fetch: (..._: unknown[]): Promise<Response> => Promise.reject('no fetch') }));
vi.mock('../../platform/http', () => ({ fetch: (...args: unknown[]) => plugin.fetch(...args) }));

import { DEVICE_TYPES } from './constants';
import { parseDidlItem } from './didl';
import { decodeIdArray, type OpenHomeClient } from './openHome';
import { createRendererClient } from './renderer';

const extraOptions = { deviceType: DEVICE_TYPES.openHomeRenderer, device: 'desk-42', player: 'Zelvic-UPnP', playlist: 'CurrentQueue' };

const tracks = [
  { href: 'http://127.0.0.1:8200/MediaItems/1.flac', title: 'One', artist: 'A', album: 'B', container: 'FLAC' },
  { href: 'http://127.0.0.1:8200/MediaItems/2.mp3', title: 'Two & Three', artist: 'A', album: 'B' },
  { href: 'http://127.0.0.1:8200/MediaItems/3', title: 'Three', artist: 'A', album: 'B', codec: 'MPEG 1 Layer 3' }
];

let device: OpenHomeDevice;
let warn: ReturnType<typeof vi.spyOn>;

async function renderer(options?: OpenHomeDeviceOptions): Promise<OpenHomeClient> {
  device = await startOpenHomeDevice(options);
  return createRendererClient({ address: device.url, deviceType: DEVICE_TYPES.openHomeRenderer, extraOptions }) as OpenHomeClient;
}

/** The actions the device received since the last call, as "Action Arg=value ...". */
let seen = 0;
function actions(): string[] {
  const list = device.received.slice(seen).map((r) => [r.action, ...Object.entries(r.args).filter(([k]) => k !== 'Metadata').map(([k, v]) => `${k}=${v}`)].join(' '));
  seen = device.received.length;
  return list;
}

beforeEach(() => {
  plugin.fetch = loopbackFetch as typeof plugin.fetch;
  seen = 0;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  warn.mockRestore();
  await device?.close();
  device = undefined!;
});

describe('filling the playlist', () => {
  it('setPlaylist replaces the list, each track after the previous one, and starts the chosen one', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 1);
    const [a, b, c] = device.tracks().map((t) => t.id);
    expect(actions()).toEqual([
      'Stop',
      'DeleteAll',
      `Insert AfterId=0 Uri=${tracks[0].href}`,
      `Insert AfterId=${a} Uri=${tracks[1].href}`,
      `Insert AfterId=${b} Uri=${tracks[2].href}`,
      `SeekId Value=${b}`,
      'Play'
    ]);
    expect(device.tracks().map((t) => t.uri)).toEqual(tracks.map((t) => t.href));
    expect([device.currentId(), device.transportState()]).toEqual([b, 'Playing']);
    expect(c).toBeGreaterThan(b);
    expect(device.received.every((r) => r.soapAction === `"urn:av-openhome-org:service:${r.service}:1#${r.action}"`)).toBe(true);
  });

  it('every inserted track says who queued it, with its real MIME type', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 0, false);
    const metadata = device.tracks().map((t) => t.metadata);
    const features = 'DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=41500000000000000000000000000000';
    expect(metadata.map((m) => m.match(/protocolInfo="([^"]*)"/)![1])).toEqual([
      `http-get:*:audio/flac:${features}`,
      `http-get:*:audio/mpeg:${features}`,
      `http-get:*:audio/mpeg:${features}`
    ]);
    expect(parseDidlItem(metadata[1])).toMatchObject({ id: '0', parentID: '-1', title: 'Two & Three', player: 'Zelvic-UPnP', playlist: 'CurrentQueue', device: 'desk-42' });
    expect(device.transportState()).toBe('Stopped');
    expect(actions().at(-1)).toMatch(/^Insert/);
  });

  it('setPlaylist stops at the first insert that fails and keeps what went in', async () => {
    const client = await renderer({ tracksMax: 2 });
    await expect(client.setPlaylist(tracks, 2)).resolves.toBeUndefined();
    expect(device.tracks()).toHaveLength(2);
    expect(actions().filter((a) => /^(SeekId|Play)/.test(a))).toEqual([]);
    expect(warn).toHaveBeenCalledWith('OPENHOME | Playlist cut at track 3 of 3 |', expect.stringContaining('AVTransportError: 801'));
  });

  it('a track without an address cuts the list there', async () => {
    const client = await renderer();
    await client.setPlaylist([tracks[0], { ...tracks[1], href: '' }, tracks[2]], 0);
    expect(device.tracks().map((t) => t.uri)).toEqual([tracks[0].href]);
    expect(device.transportState()).toBe('Playing');
  });

  it('addToPlaylist appends after the last id, and fails when the renderer refuses a track', async () => {
    const client = await renderer({ tracksMax: 3 });
    await client.setPlaylist(tracks.slice(0, 1), 0, false);
    await client.addToPlaylist(tracks.slice(1, 2));
    expect(device.tracks().map((t) => t.uri)).toEqual([tracks[0].href, tracks[1].href]);
    const error = await client.addToPlaylist(tracks).catch((e) => e);
    expect(error).toMatchObject({ code: 'AVT_801', message: 'AVTransportError: 801 - Unknown error - No description available' });
    expect(device.tracks()).toHaveLength(3);
  });
});

describe('moving within the playlist', () => {
  it('seekIndex starts the track at that position; past the end it sends nothing more', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 0, false);
    actions();
    await client.seekIndex(2);
    const third = device.tracks()[2].id;
    expect(actions()).toEqual(['IdArray', 'Id', `SeekId Value=${third}`, 'Play']);
    await client.seekIndex(9);
    expect(actions()).toEqual(['IdArray', 'Id']);
    expect(device.currentId()).toBe(third);
  });

  it('seek sends only the arguments the service declares, in whole seconds', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 0);
    actions();
    await client.seek(12.9);
    expect(device.received.at(-1)!.args).toEqual({ Value: '12' });
    expect(device.seconds()).toBe(12);
  });

  it.each([
    ['pause', 'Paused', 'PAUSED_PLAYBACK'],
    ['stop', 'Stopped', 'STOPPED'],
    ['play', 'Playing', 'PLAYING']
  ] as const)('%s leaves the renderer %s, read back as %s', async (operation, state, mapped) => {
    const client = await renderer();
    await client.setPlaylist(tracks, 0);
    await client[operation]();
    expect(device.transportState()).toBe(state);
    await expect(client.getTransportInfo()).resolves.toEqual({ CurrentTransportState: mapped, CurrentTransportStatus: 'OK', CurrentSpeed: '1' });
  });

  it.each([
    ['Buffering', 'TRANSITIONING'],
    ['Waiting', 'STOPPED']
  ])('a reported %s reads as %s', async (state, mapped) => {
    const client = await renderer();
    device.reportTransportState(state);
    expect((await client.getTransportInfo()).CurrentTransportState).toBe(mapped);
  });

  it('next and previous move through the list', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 0);
    const ids = device.tracks().map((t) => t.id);
    await client.next();
    expect(device.currentId()).toBe(ids[1]);
    await client.previous();
    expect(device.currentId()).toBe(ids[0]);
  });

  it('a fault of the playlist service arrives as its AVTransport error', async () => {
    const client = await renderer();
    await expect(client.readPlaylistEntry(999)).rejects.toMatchObject({ code: 'AVT_800' });
  });
});

describe('reading the renderer', () => {
  it('position and duration come from the Time action', async () => {
    const client = await renderer({ durationOf: (uri) => (uri.endsWith('1.flac') ? 3725 : 60) });
    await client.setPlaylist(tracks, 0);
    device.tick(65);
    actions();
    await expect(client.getPositionInfo()).resolves.toEqual({
      RelTime: '00:01:05',
      TrackDuration: '01:02:05',
      // SeekId starts the track and Play restarts it.
      TrackCount: '2',
      Duration: '3725',
      Seconds: '65'
    });
    await expect(client.getPosition()).resolves.toBe(65);
    await expect(client.getDuration()).resolves.toBe(3725);
    expect(actions()).toEqual(['Time', 'Time', 'Time']);
  });

  it('position reads never fail: without a Time service they are zero, with a warning', async () => {
    const client = await renderer({ services: ['Playlist', 'Volume'] });
    await expect(client.getPositionInfo()).resolves.toEqual({ RelTime: '00:00:00', TrackDuration: '00:00:00' });
    await expect(client.getPosition()).resolves.toBe(0);
    await expect(client.getDuration()).resolves.toBe(0);
    expect(warn).toHaveBeenCalledWith('OPENHOME | Position unavailable |', expect.stringContaining('ENOSERVICE'));
  });

  it('the playlist and the current item, with who queued it apart', async () => {
    const client = await renderer();
    await client.setPlaylist(tracks, 1);
    const ids = device.tracks().map((t) => t.id);
    const playlist = await client.getPlaylist();
    expect(playlist).toEqual({ ids, token: expect.stringMatching(/^\d+$/), currentId: ids[1] });
    const info = await client.getMediaInfo();
    expect(info).toMatchObject({ player: 'Zelvic-UPnP', playlist: 'CurrentQueue', device: 'desk-42', current: { title: 'Two & Three', href: tracks[1].href } });
    expect(info.current).not.toHaveProperty('device');
    await expect(client.readPlaylistEntry(ids[2])).resolves.toMatchObject({ uri: tracks[2].href, metadata: { title: 'Three' } });
  });

  it('an empty playlist has no current item', async () => {
    const client = await renderer();
    await expect(client.getMediaInfo()).resolves.toEqual({ current: undefined, player: '', playlist: '', device: '' });
    await expect(client.getPlaylist()).resolves.toEqual({ ids: [], token: '0', currentId: 0 });
  });

  it('metadata the renderer cut short means an unknown item, not a failed read', async () => {
    const client = await renderer();
    await client.setPlaylist([{ ...tracks[0], title: 'x'.repeat(6000) }], 0);
    await expect(client.getMediaInfo()).resolves.toEqual({ current: undefined, player: '', playlist: '', device: '' });
  });

  it('supported protocols come from ProtocolInfo', async () => {
    const client = await renderer();
    const protocols = await client.getSupportedProtocols();
    expect(protocols.map((p) => p.contentFormat)).toEqual(PROTOCOL_INFO.split(',').map((e) => e.split(':')[2]));
    expect(protocols[0]).toEqual({ protocol: 'http-get', network: '*', contentFormat: 'audio/flac', additionalInfo: '*' });
  });
});

describe('volume', () => {
  it('is set and read on the Volume service; its faults are not mapped', async () => {
    const client = await renderer();
    await client.setVolume(35);
    await expect(client.getVolume()).resolves.toEqual({ volume: 35 });
    await expect(client.setVolume(150)).rejects.toMatchObject({ code: 'EUPNP', extra: { errorCode: 811, httpCode: 500 } });
    expect(device.volume()).toBe(35);
  });

  it('without a Volume service nor RenderingControl it is 0, with a warning, and setting it does not fail', async () => {
    const client = await renderer({ services: ['Playlist', 'Time'] });
    await expect(client.getVolume()).resolves.toEqual({ volume: 0 });
    await expect(client.setVolume(20)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('OPENHOME | Volume unavailable |', expect.stringContaining('ENOSERVICE'));
  });

  it('without a Volume service it falls back to RenderingControl', async () => {
    const RC = 'urn:schemas-upnp-org:service:RenderingControl:1';
    const stub = stubFetch({
      'http://127.0.0.1:9/d.xml': deviceXml(DEVICE_TYPES.openHomeRenderer, [
        { serviceType: RC, serviceId: 'urn:upnp-org:serviceId:RenderingControl', SCPDURL: '/rc.xml', controlURL: '/rc' }
      ]),
      'http://127.0.0.1:9/rc.xml': scpdXml([
        ['GetVolume', [['InstanceID', 'I'], ['Channel', 'C']], [['CurrentVolume', 'V']]],
        ['SetVolume', [['InstanceID', 'I'], ['Channel', 'C'], ['DesiredVolume', 'V']], []]
      ]),
      'http://127.0.0.1:9/rc': (request) => soapResponse(RC, request.body.includes('u:GetVolume') ? 'GetVolume' : 'SetVolume', { CurrentVolume: '35' })
    });
    plugin.fetch = stub.fetch as typeof plugin.fetch;
    const client = createRendererClient({ address: 'http://127.0.0.1:9/d.xml', deviceType: DEVICE_TYPES.openHomeRenderer, extraOptions });
    await expect(client.getVolume()).resolves.toEqual({ volume: 35 });
    await client.setVolume(40);
    expect(stub.posts().at(-1)!.body).toContain('<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>40</DesiredVolume>');
  });
});

describe('decodeIdArray', () => {
  it.each([
    ['Base64 of 4-byte ids', Buffer.from([0, 0, 0, 7, 0, 0, 0, 42]).toString('base64'), [7, 42]],
    ['the largest id', Buffer.from([255, 255, 255, 255, 0, 0, 1, 3]).toString('base64'), [4294967295, 259]],
    ['ids separated by blanks', ' 7 42 ', [7, 42]],
    ['one decimal id', '7', [7]],
    ['nothing', '', []]
  ])('%s', (_, array, ids) => expect(decodeIdArray(array)).toEqual(ids));
});

describe('createRendererClient', () => {
  it('chooses the client by device type', () => {
    const make = (deviceType: string) => createRendererClient({ address: 'http://127.0.0.1:9/d.xml', deviceType });
    expect(make(DEVICE_TYPES.openHomeRenderer).isNative).toBe(true);
    expect(make(DEVICE_TYPES.avTransportRenderer).isNative).toBe(false);
    expect(() => make(DEVICE_TYPES.mediaServer)).toThrow(`Unsupported deviceType: ${DEVICE_TYPES.mediaServer}`);
  });
});
