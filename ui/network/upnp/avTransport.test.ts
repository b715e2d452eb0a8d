import { beforeEach, describe, expect, it, vi } from 'vitest';
import { stubFetch, xmlResponse, type SentRequest } from './testing/fetch';
import { deviceXml, scpdXml, soapFault, soapResponse, type FixtureAction } from './testing/fixtures';

const plugin = vi.hoisted(() => ({ fetch: (..._: unknown[]): Promise<Response> => Promise.reject('no fetch') }));
vi.mock('../../platform/http', () => ({ fetch: (...args: unknown[]) => plugin.fetch(...args) }));

import { createAvTransportClient, timeTextToSeconds } from './avTransport';
import { DEVICE_TYPES } from './constants';
import { createDeviceClient } from './deviceClient';
import { buildDidlMetadata } from './didl';

const AVT = 'urn:schemas-upnp-org:service:AVTransport:1';
const RC = 'urn:schemas-upnp-org:service:RenderingControl:1';
const CM = 'urn:schemas-upnp-org:service:ConnectionManager:1';
const I: [string, string] = ['InstanceID', 'A_ARG_TYPE_InstanceID'];

const avtActions: FixtureAction[] = [
  ['SetAVTransportURI', [I, ['CurrentURI', 'AVTransportURI'], ['CurrentURIMetaData', 'AVTransportURIMetaData']], []],
  ['SetNextAVTransportURI', [I, ['NextURI', 'NextAVTransportURI'], ['NextURIMetaData', 'NextAVTransportURIMetaData']], []],
  [
    'GetMediaInfo',
    [I],
    ['NrTracks', 'MediaDuration', 'CurrentURI', 'CurrentURIMetaData', 'NextURI', 'NextURIMetaData', 'PlayMedium', 'RecordMedium', 'WriteStatus'].map(
      (n): [string, string] => [n, n]
    )
  ],
  ['GetTransportInfo', [I], [['CurrentTransportState', 'TransportState'], ['CurrentTransportStatus', 'TransportStatus'], ['CurrentSpeed', 'TransportPlaySpeed']]],
  ['GetPositionInfo', [I], ['Track', 'TrackDuration', 'TrackMetaData', 'TrackURI', 'RelTime', 'AbsTime', 'RelCount', 'AbsCount'].map((n): [string, string] => [n, n])],
  ['Stop', [I], []],
  ['Play', [I, ['Speed', 'TransportPlaySpeed']], []],
  ['Pause', [I], []],
  ['Seek', [I, ['Unit', 'A_ARG_TYPE_SeekMode'], ['Target', 'A_ARG_TYPE_SeekTarget']], []],
  ['Next', [I], []]
];

type Answer = Record<string, string> | { fault: number };

/** A stub renderer answering each action from a table; every POST is kept. */
function renderer(answers: Record<string, Answer> = {}) {
  const control = (serviceType: string) => (request: SentRequest) => {
    const action = request.headers.soapaction.replace(/^"[^#]*#|"$/g, '');
    const answer = answers[action] ?? {};
    if ('fault' in answer) return xmlResponse(soapFault(answer.fault as number, 'refused'), 500);
    return soapResponse(serviceType, action, answer as Record<string, string>);
  };
  const stub = stubFetch({
    'http://127.0.0.1:9/desc.xml': deviceXml(DEVICE_TYPES.avTransportRenderer, [
      { serviceType: AVT, serviceId: 'urn:upnp-org:serviceId:AVTransport', SCPDURL: '/avt.xml', controlURL: '/avt' },
      { serviceType: RC, serviceId: 'urn:upnp-org:serviceId:RenderingControl', SCPDURL: '/rc.xml', controlURL: '/rc' },
      { serviceType: CM, serviceId: 'urn:upnp-org:serviceId:ConnectionManager', SCPDURL: '/cm.xml', controlURL: '/cm' }
    ]),
    'http://127.0.0.1:9/avt.xml': scpdXml(avtActions),
    'http://127.0.0.1:9/rc.xml': scpdXml([
      ['GetVolume', [I, ['Channel', 'A_ARG_TYPE_Channel']], [['CurrentVolume', 'Volume']]],
      ['SetVolume', [I, ['Channel', 'A_ARG_TYPE_Channel'], ['DesiredVolume', 'Volume']], []]
    ]),
    'http://127.0.0.1:9/cm.xml': scpdXml([['GetProtocolInfo', [], [['Source', 'SourceProtocolInfo'], ['Sink', 'SinkProtocolInfo']]]]),
    'http://127.0.0.1:9/avt': control(AVT),
    'http://127.0.0.1:9/rc': control(RC),
    'http://127.0.0.1:9/cm': control(CM)
  });
  plugin.fetch = stub.fetch as typeof plugin.fetch;
  const sent = () => stub.posts().map((p) => p.headers.soapaction.replace(/^"[^#]*#|"$/g, ''));
  const body = (index: number) => stub.posts().at(index)!.body;
  return { client: createAvTransportClient(createDeviceClient({ url: 'http://127.0.0.1:9/desc.xml' })), sent, body };
}

const track = { title: 'T', artist: 'A', album: 'B' };
const options = { contentType: 'audio/flac', autoplay: true };
const href = 'http://127.0.0.1:8200/MediaItems/1.flac';

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  return () => warn.mockRestore();
});

describe('loading tracks', () => {
  it('load sets the URI with its metadata, then plays when asked to', async () => {
    const { client, sent, body } = renderer();
    await client.load(href, track, options);
    expect(sent()).toEqual(['SetAVTransportURI', 'Play']);
    expect(body(0)).toContain(`<InstanceID>0</InstanceID><CurrentURI>${href}</CurrentURI><CurrentURIMetaData>&lt;DIDL-Lite`);
    expect(body(1)).toContain('<InstanceID>0</InstanceID><Speed>1</Speed>');
    await client.load(href, track, { ...options, autoplay: false });
    expect(sent()).toEqual(['SetAVTransportURI', 'Play', 'SetAVTransportURI']);
  });

  it('metadata that cannot be built fails before anything is sent', async () => {
    const { client, sent } = renderer();
    await expect(client.load('', track, options)).rejects.toThrow('Missing track href.');
    await expect(client.loadNext(href, track, {})).rejects.toThrow('Missing track contentType.');
    expect(sent()).toEqual([]);
  });

  it('a renderer refusing the next URI with 501 gets the track as the current one, with a warning', async () => {
    const { client, sent, body } = renderer({ SetNextAVTransportURI: { fault: 501 } });
    await client.loadNext(href, track, options);
    expect(sent()).toEqual(['SetNextAVTransportURI', 'SetAVTransportURI', 'Play']);
    expect(body(1)).toContain(`<CurrentURI>${href}</CurrentURI>`);
    expect(warn).toHaveBeenCalledWith('AVTRANSPORT | Next track refused, loading it now |', expect.stringContaining('AVTransportError: 501 - Action Failed'));
  });

  it.each([
    ['while the renderer plays the new track, is done', 'PLAYING', undefined],
    ['while it is stopped, fails with its code', 'STOPPED', 'AVT_701'],
    ['when the state cannot be read, fails with its code', null, 'AVT_701']
  ])('a Play refused with 701 after the URI was set %s, also in the fall-back of loadNext', async (_case, state, code) => {
    const { client, sent } = renderer({
      Play: { fault: 701 },
      SetNextAVTransportURI: { fault: 501 },
      GetTransportInfo: state === null ? { fault: 501 } : { CurrentTransportState: state }
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const codeOf = (start: Promise<unknown>) =>
      start.then(
        () => undefined,
        (error: { code?: string }) => error.code
      );
    expect(await codeOf(client.load(href, track, options))).toBe(code);
    expect(await codeOf(client.loadNext(href, track, options))).toBe(code);
    expect(sent()).toEqual(['SetAVTransportURI', 'Play', 'GetTransportInfo', 'SetNextAVTransportURI', 'SetAVTransportURI', 'Play', 'GetTransportInfo']);
  });

  it('a Play refused with another code fails without asking the state', async () => {
    const { client, sent } = renderer({ Play: { fault: 704 } });
    await expect(client.load(href, track, options)).rejects.toMatchObject({ code: 'AVT_704' });
    expect(sent()).toEqual(['SetAVTransportURI', 'Play']);
  });

  it('any other refusal of the next URI fails with its AVTransport code', async () => {
    const { client, sent } = renderer({ SetNextAVTransportURI: { fault: 701 } });
    await expect(client.loadNext(href, track, options)).rejects.toMatchObject({
      code: 'AVT_701',
      message:
        'AVTransportError: 701 - Transition not available - The immediate transition from current transport state to desired transport state is not supported by this device.'
    });
    expect(sent()).toEqual(['SetNextAVTransportURI']);
  });
});

describe('transport', () => {
  it('seek goes to a relative time written as hours, minutes and seconds', async () => {
    const { client, body } = renderer();
    await client.seek(75);
    expect(body(-1)).toContain('<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>00:01:15</Target>');
  });

  it.each([
    ['pause', 'Pause'],
    ['stop', 'Stop'],
    ['next', 'Next']
  ] as const)('%s sends %s for instance 0', async (operation, action) => {
    const { client, sent, body } = renderer();
    await expect(client[operation]()).resolves.toBeUndefined();
    expect(sent()).toEqual([action]);
    expect(body(0)).toContain(`<u:${action} xmlns:u="${AVT}"><InstanceID>0</InstanceID></u:${action}>`);
  });

  it('faults of AVTransport are mapped, those of RenderingControl are not', async () => {
    const { client } = renderer({ Play: { fault: 718 }, GetVolume: { fault: 402 } });
    await expect(client.play()).rejects.toMatchObject({ code: 'AVT_718', message: expect.stringMatching(/^AVTransportError: 718 - Invalid InstanceID - /) });
    await expect(client.getVolume()).rejects.toMatchObject({ code: 'EUPNP', extra: { errorCode: 402 } });
  });

  it('an unknown code keeps its number with a generic text', async () => {
    const { client } = renderer({ Pause: { fault: 799 } });
    await expect(client.pause()).rejects.toMatchObject({ code: 'AVT_799', message: 'AVTransportError: 799 - Unknown error - No description available' });
  });
});

describe('reading the renderer', () => {
  const current = buildDidlMetadata(href, track, { contentType: 'audio/flac', player: 'Zelvic-UPnP', device: 'desk-1' });

  it('media info with a next URI the renderer does not keep: one item, the other outputs beside it', async () => {
    const { client } = renderer({
      GetMediaInfo: { NrTracks: '1', MediaDuration: '0:03:05', CurrentURI: href, CurrentURIMetaData: current, NextURI: '', NextURIMetaData: 'NOT_IMPLEMENTED' }
    });
    const info = await client.getMediaInfo();
    expect(info).toMatchObject({ NrTracks: '1', MediaDuration: '0:03:05', CurrentURI: href, NextURI: '', current: { title: 'T', device: 'desk-1' } });
    expect(info.next).toBeUndefined();
    expect(info).not.toHaveProperty('CurrentURIMetaData');
    await expect(client.getPlaylist()).resolves.toHaveLength(1);
    await expect(client.getDuration()).resolves.toBe(185);
    await expect(client.getMediaInfo({ parse: false })).resolves.toMatchObject({ CurrentURIMetaData: current });
  });

  it('metadata a renderer mangled reads as no item', async () => {
    const { client } = renderer({ GetMediaInfo: { CurrentURIMetaData: '<DIDL-Lite><item>', NextURIMetaData: current } });
    const info = await client.getMediaInfo();
    expect(info.current).toBeUndefined();
    expect(info.next).toMatchObject({ href });
  });

  it('position in whole seconds, and the two time texts', async () => {
    const { client } = renderer({ GetPositionInfo: { RelTime: '0:01:05', TrackDuration: '0:04:00', Track: '1' } });
    await expect(client.getPosition()).resolves.toBe(65);
    await expect(client.getPositionInfo()).resolves.toEqual({ RelTime: '0:01:05', TrackDuration: '0:04:00' });
    await expect(client.getPositionInfo({ parse: false })).resolves.toMatchObject({ Track: '1', AbsTime: '' });
  });

  it.each([
    ['', 0],
    ['0:01:05', 65],
    ['1:02:03.500', 3723],
    ['05', 5],
    ['NOT_IMPLEMENTED', 0]
  ])('time text %j is %d seconds', (text, seconds) => expect(timeTextToSeconds(text)).toBe(seconds));

  it('volume on the master channel', async () => {
    const { client, body } = renderer({ GetVolume: { CurrentVolume: '35' } });
    await expect(client.getVolume()).resolves.toEqual({ volume: 35 });
    expect(body(-1)).toContain('<InstanceID>0</InstanceID><Channel>Master</Channel>');
    await client.setVolume(40);
    expect(body(-1)).toContain('<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>40</DesiredVolume>');
  });

  it('transport info and the protocols the renderer takes', async () => {
    const { client } = renderer({
      GetTransportInfo: { CurrentTransportState: 'PLAYING', CurrentTransportStatus: 'OK', CurrentSpeed: '1' },
      GetProtocolInfo: { Source: '', Sink: 'http-get:*:audio/flac:*,http-get:*:audio/mpeg:DLNA.ORG_PN=MP3' }
    });
    await expect(client.getTransportInfo()).resolves.toEqual({ CurrentTransportState: 'PLAYING', CurrentTransportStatus: 'OK', CurrentSpeed: '1' });
    await expect(client.getSupportedProtocols()).resolves.toEqual([
      { protocol: 'http-get', network: '*', contentFormat: 'audio/flac', additionalInfo: '*' },
      { protocol: 'http-get', network: '*', contentFormat: 'audio/mpeg', additionalInfo: 'DLNA.ORG_PN=MP3' }
    ]);
  });
});
