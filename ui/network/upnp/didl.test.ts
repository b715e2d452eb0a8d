import { XMLValidator } from 'fast-xml-parser';
import { describe, expect, it, vi } from 'vitest';
import { stubFetch } from './testing/fetch';
import { deviceXml, didlXml, scpdXml, soapResponse } from './testing/fixtures';
import { escapeXml } from './xml';

const plugin = vi.hoisted(() => ({ fetch: (..._: unknown[]): Promise<Response> => Promise.reject('no fetch') }));
vi.mock('../../platform/http', () => ({ fetch: (...args: unknown[]) => plugin.fetch(...args) }));

import { createDeviceClient } from './deviceClient';
import {
  audioMimeType,
  buildDidlMetadata,
  defaultFlags,
  defaultLoadOptions,
  flagByteCodes,
  getDlnaSeekModeFeature,
  getDlnaTranscodeFeature,
  parseBrowseResult,
  parseDidlItem,
  parseDidlItemLenient,
  parseProtocolInfo,
  toDlnaFlagString
} from './didl';

const FLAC = { contentType: 'audio/flac', dlnaFeatures: 'DLNA.ORG_OP=01' };

/** Well-formed, and every prefix used is declared somewhere in the document. */
function expectSoundXml(xml: string) {
  expect(XMLValidator.validate(xml)).toBe(true);
  const names = [...xml.matchAll(/<\/?([A-Za-z][\w-]*):[\w-]+|\s([A-Za-z][\w-]*):[\w-]+=/g)];
  const used = new Set(names.map((m) => m[1] ?? m[2]).filter((p) => p !== 'xmlns'));
  for (const prefix of used) expect(xml, `prefix ${prefix}`).toContain(`xmlns:${prefix}=`);
}

describe('buildDidlMetadata', () => {
  it('writes the whole item, indented, in its fixed order, with our description', () => {
    const xml = buildDidlMetadata(
      'http://127.0.0.1:8200/MediaItems/12.flac',
      {
        title: 'Song',
        artist: 'Artist',
        album: 'Album',
        bitRate: 1411200,
        sampleRate: 44100,
        container: 'FLAC',
        codec: 'FLAC',
        albumArtURI: 'http://127.0.0.1:8200/AlbumArt/1.jpg',
        genre: ['Jazz', 'Blues'],
        creator: 'Composer',
        subtitlesUrl: 'http://127.0.0.1/s.srt'
      },
      { ...FLAC, itemId: '7', parentID: '3', player: 'Zelvic-UPnP', playlist: 'CurrentQueue', device: 'dev-1' }
    );
    expect(xml).toBe(
      [
        '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:sec="http://www.sec.co.kr/">',
        '  <item id="7" parentID="3" restricted="false">',
        '    <upnp:class>object.item.audioItem.musicTrack</upnp:class>',
        '    <res protocolInfo="http-get:*:audio/flac:DLNA.ORG_OP=01" bitRate="1411200" sampleRate="44100" container="FLAC" codec="FLAC">http://127.0.0.1:8200/MediaItems/12.flac</res>',
        '    <upnp:artist>Artist</upnp:artist>',
        '    <upnp:album>Album</upnp:album>',
        '    <dc:title>Song</dc:title>',
        '    <upnp:albumArtURI>http://127.0.0.1:8200/AlbumArt/1.jpg</upnp:albumArtURI>',
        '    <upnp:genre>Jazz</upnp:genre>',
        '    <upnp:genre>Blues</upnp:genre>',
        '    <dc:creator>Composer</dc:creator>',
        '    <sec:CaptionInfo sec:type="srt">http://127.0.0.1/s.srt</sec:CaptionInfo>',
        '    <sec:CaptionInfoEx sec:type="srt">http://127.0.0.1/s.srt</sec:CaptionInfoEx>',
        '    <desc id="zelvic_play_info" nameSpace="http://zelvic.music/vendor/1.0" xmlns:vendor="http://zelvic.music/vendor/1.0">',
        '      <vendor:player>Zelvic-UPnP</vendor:player>',
        '      <vendor:playlist_name>CurrentQueue</vendor:playlist_name>',
        '      <vendor:device>dev-1</vendor:device>',
        '    </desc>',
        '  </item>',
        '</DIDL-Lite>'
      ].join('\n')
    );
    expectSoundXml(xml);
  });

  it('leaves out what the track lacks; the description falls back to its defaults, empty ones self-closed', () => {
    const xml = buildDidlMetadata('http://h/a.flac', { title: 'T', artist: 'A', album: 'B' }, { contentType: 'audio/flac' });
    expect(xml).toContain('<item id="0" parentID="-1" restricted="false">');
    expect(xml).toContain(
      '    <res protocolInfo="http-get:*:audio/flac:*">http://h/a.flac</res>\n    <upnp:artist>A</upnp:artist>\n    <upnp:album>B</upnp:album>\n    <dc:title>T</dc:title>\n    <desc'
    );
    expect(xml).toContain('<vendor:player>Unknown Player</vendor:player>\n      <vendor:playlist_name/>\n      <vendor:device/>');
    expectSoundXml(xml);
  });

  it.each([
    ['an ampersand', 'Rock & Roll', 'Rock &amp; Roll', 'Rock & Roll'],
    ['markup', '</dc:title><script>x</script>', '&lt;/dc:title&gt;&lt;script&gt;x&lt;/script&gt;', '</dc:title><script>x</script>'],
    ['quotes and a CDATA end', `"It's" ]]>`, '&quot;It&apos;s&quot; ]]&gt;', `"It's" ]]>`],
    ['control characters', 'Tab\there\u0000\u0007\u001b[0m', 'Tab\there[0m', 'Tab\there[0m'],
    ['a lone surrogate and U+FFFF', 'a\ud834b\uffffc', 'abc', 'abc'],
    ['emoji and accents', 'Café 🎵', 'Café 🎵', 'Café 🎵']
  ])('a title with %s stays well-formed and reads back', (_, title, written, read) => {
    const xml = buildDidlMetadata('http://h/a.flac?x="1"&y=<2>', { title, artist: title }, FLAC);
    expect(xml).toContain(`<dc:title>${written}</dc:title>`);
    expectSoundXml(xml);
    const item = parseDidlItem(xml);
    expect(item.title).toBe(read);
    expect(item.href).toBe('http://h/a.flac?x="1"&y=<2>');
  });

  it.each([
    ['', FLAC, 'Missing track href.'],
    ['http://h/a.flac', { dlnaFeatures: 'x' }, 'Missing track contentType.']
  ])('refuses href %j with options %j', (href, options, message) => {
    expect(() => buildDidlMetadata(href, {}, options)).toThrow(message);
  });
});

describe('DLNA features', () => {
  it.each([
    [(1 << flagByteCodes.DLNA_ORG_FLAG_DLNA_V15) | (1 << flagByteCodes.DLNA_ORG_FLAG_CONNECTION_STALL) | (1 << flagByteCodes.DLNA_ORG_FLAG_INTERACTIVE_TRANSFERT_MODE), '00b00000'],
    [1 << flagByteCodes.DLNA_ORG_FLAG_SENDER_PACED, '80000000'],
    [0, '00000000'],
    [0xffffffff, 'ffffffff']
  ])('flags %d are written as %s and 24 zeros', (flags, hex) => {
    expect(toDlnaFlagString(flags)).toBe(`DLNA.ORG_FLAGS=${hex}${'0'.repeat(24)}`);
  });

  it('presets and the default load options carry the flags the renderers expect', () => {
    expect(defaultFlags).toEqual({
      DLNA_STREAMING_BYTE_BASED_FLAGS: `DLNA.ORG_FLAGS=21500000${'0'.repeat(24)}`,
      DLNA_STREAMING_TIME_BASED_FLAGS: `DLNA.ORG_FLAGS=41500000${'0'.repeat(24)}`,
      DLNA_ORIGIN_FLAGS: `DLNA.ORG_FLAGS=00b00000${'0'.repeat(24)}`
    });
    expect(defaultLoadOptions).toEqual({
      autoplay: false,
      contentType: 'audio/flac',
      dlnaFeatures: `DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=41500000${'0'.repeat(24)}`
    });
  });

  it.each([
    ['range', 'DLNA.ORG_OP=01'],
    ['time', 'DLNA.ORG_OP=10'],
    ['both', 'DLNA.ORG_OP=11'],
    ['none', 'DLNA.ORG_OP=00']
  ])('seek mode %s', (mode, text) => expect(getDlnaSeekModeFeature(mode)).toBe(text));

  it('transcode flag', () => {
    expect([getDlnaTranscodeFeature(true), getDlnaTranscodeFeature(false)]).toEqual(['DLNA.ORG_CI=1', 'DLNA.ORG_CI=0']);
  });

  it('protocolInfo lists split into their four fields', () => {
    expect(parseProtocolInfo('http-get:*:audio/flac:*, http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01,')).toEqual([
      { protocol: 'http-get', network: '*', contentFormat: 'audio/flac', additionalInfo: '*' },
      { protocol: 'http-get', network: '*', contentFormat: 'audio/mpeg', additionalInfo: 'DLNA.ORG_PN=MP3;DLNA.ORG_OP=01' }
    ]);
    expect(parseProtocolInfo('')).toEqual([]);
  });
});

describe('audioMimeType', () => {
  it.each([
    [{ container: 'FLAC', href: 'http://h/1' }, 'audio/flac'],
    [{ container: 'MPEG', codec: 'MPEG 1 Layer 3' }, 'audio/mpeg'],
    [{ container: 'M4A/mp42/isom', codec: 'ALAC' }, 'audio/mp4'],
    [{ container: 'Ogg', codec: 'Opus' }, 'audio/ogg'],
    [{ container: 'WAVE' }, 'audio/wav'],
    [{ href: 'http://127.0.0.1:8200/MediaItems/22.mp3' }, 'audio/mpeg'],
    [{ href: 'file:///music/a b/01.m4a' }, 'audio/mp4'],
    [{ href: 'http://h/stream', codec: 'FLAC' }, 'audio/flac'],
    [{ href: 'http://h/stream' }, undefined]
  ])('%j is %s', (track, type) => expect(audioMimeType(track)).toBe(type));
});

const echoed = buildDidlMetadata(
  'http://127.0.0.1:8200/MediaItems/12.flac',
  { title: '1984', artist: 'A', album: 'B', bitRate: 320000, codec: 'flac', originalTrackNumber: 3 },
  { ...FLAC, itemId: '0', player: 'Zelvic-UPnP', playlist: 'CurrentQueue', device: '007' }
).replace('</dc:title>', '</dc:title>\n    <upnp:originalTrackNumber>03</upnp:originalTrackNumber>');

describe('parseDidlItem', () => {
  it('reads an item with our description, keeping every value as text', () => {
    expect(parseDidlItem(echoed)).toEqual({
      id: '0',
      parentID: '-1',
      title: '1984',
      class: 'object.item.audioItem.musicTrack',
      type: 'object.item.audioItem.musicTrack',
      artist: 'A',
      album: 'B',
      codec: 'flac',
      container: '',
      bitRate: '320000',
      sampleRate: '',
      originalTrackNumber: '03',
      href: 'http://127.0.0.1:8200/MediaItems/12.flac',
      player: 'Zelvic-UPnP',
      playlist: 'CurrentQueue',
      device: '007'
    });
  });

  it('without a desc element has no player, playlist or device', () => {
    const item = parseDidlItem(didlXml('<item id="5" parentID="1"><dc:title>x</dc:title><res>http://h/5</res></item>'));
    expect(item).not.toHaveProperty('player');
    expect(item.href).toBe('http://h/5');
  });

  it.each([
    ['no DIDL-Lite root', '<root><item><res>x</res></item></root>', 'Not a DIDL-Lite document'],
    ['an item without res', didlXml('<item id="1"><dc:title>x</dc:title></item>'), 'without a res element'],
    ['no item', didlXml(''), 'without an item'],
    ['a DOCTYPE', `<!DOCTYPE d [<!ENTITY e "x">]>${didlXml('<item id="1"><res>&e;</res></item>')}`, 'DOCTYPE refused']
  ])('fails on %s', (_, xml, message) => {
    expect(() => parseDidlItem(xml)).toThrow(message);
  });

  it('leniently: metadata a renderer cut short means an unknown item', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(parseDidlItemLenient(echoed.slice(0, 300), 'TEST')).toBeUndefined();
    expect(parseDidlItemLenient('NOT_IMPLEMENTED', 'TEST')).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('TEST | Unreadable item metadata |', expect.any(String));
    expect(parseDidlItemLenient(echoed, 'TEST')?.device).toBe('007');
    warn.mockRestore();
  });
});

describe('parseBrowseResult', () => {
  it('one container and no items', () => {
    const xml = didlXml('<container id="1$7" parentID="1" restricted="1" childCount="3"><dc:title>Album</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>');
    expect(parseBrowseResult({ Result: xml })).toEqual({
      folders: [{ id: '1$7', parentID: '1', title: 'Album', class: 'object.container.storageFolder' }],
      items: []
    });
  });

  it('items with their res as read, texts raw, the first of a list of results', () => {
    const xml = didlXml(
      '<item id="0" parentID="007" restricted="1"><dc:title>1984</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>' +
        '<upnp:artist role="Performer">R&amp;B &#233;</upnp:artist><upnp:album>Écho &#x1F3B5;</upnp:album>' +
        '<res size="001234" duration="0:03:05.000" bitrate="176400" protocolInfo="http-get:*:audio/x-flac:*">http://127.0.0.1:8200/MediaItems/0.flac</res>' +
        '<res protocolInfo="http-get:*:image/jpeg:*">http://127.0.0.1:8200/AlbumArt/1.jpg</res></item>'
    );
    expect(parseBrowseResult({ Result: [xml, 'ignored'] })).toEqual({
      folders: [],
      items: [
        {
          id: '0',
          parentID: '007',
          title: '1984',
          class: 'object.item.audioItem.musicTrack',
          artist: 'R&B é',
          album: 'Écho 🎵',
          res: {
            '@_size': '001234',
            '@_duration': '0:03:05.000',
            '@_bitrate': '176400',
            '@_protocolInfo': 'http-get:*:audio/x-flac:*',
            '#text': 'http://127.0.0.1:8200/MediaItems/0.flac'
          }
        }
      ]
    });
  });

  it('fails on a Result that is not DIDL-Lite', () => {
    expect(() => parseBrowseResult({ Result: '' })).toThrow('Not a DIDL-Lite document');
  });

  it('a 200-item page full of character references parses through a Browse call', async () => {
    const CDS = 'urn:schemas-upnp-org:service:ContentDirectory:1';
    const items = Array.from(
      { length: 200 },
      (_, i) =>
        `<item id="64$${i}" parentID="64" restricted="1"><dc:title>Tr&#232;s &amp; &quot;${i}&quot; &#x1F3B5; &lt;b&gt;</dc:title>` +
        `<upnp:class>object.item.audioItem.musicTrack</upnp:class><upnp:artist>Artist &apos;${i}&apos;</upnp:artist>` +
        `<res size="${1000 + i}" protocolInfo="http-get:*:audio/x-flac:DLNA.ORG_OP=01;DLNA.ORG_CI=0">http://127.0.0.1:8200/MediaItems/${i}.flac</res></item>`
    );
    const result = didlXml(items.join('\n'));
    const stub = stubFetch({
      'http://127.0.0.1:8200/rootDesc.xml': deviceXml('urn:schemas-upnp-org:device:MediaServer:1', [
        { serviceType: CDS, serviceId: 'urn:upnp-org:serviceId:ContentDirectory', SCPDURL: '/cds.xml', controlURL: '/ctl/ContentDir' }
      ]),
      'http://127.0.0.1:8200/cds.xml': scpdXml([['Browse', [['ObjectID', 'A']], [['Result', 'R'], ['NumberReturned', 'N']]]]),
      'http://127.0.0.1:8200/ctl/ContentDir': soapResponse(CDS, 'Browse', { Result: result, NumberReturned: 200 })
    });
    plugin.fetch = stub.fetch as typeof plugin.fetch;
    const outputs = await createDeviceClient({ url: 'http://127.0.0.1:8200/rootDesc.xml' }).callAction('ContentDirectory', 'Browse', { ObjectID: '64' });
    // Each item is escaped once more inside the SOAP answer: thousands of references in all,
    // more than any limit on references would let through.
    expect(escapeXml(result).match(/&/g)!.length).toBeGreaterThan(5000);
    const { folders, items: read } = parseBrowseResult(outputs);
    expect(folders).toEqual([]);
    expect(read).toHaveLength(200);
    expect(read[199]).toMatchObject({ id: '64$199', title: 'Très & "199" 🎵 <b>', artist: "Artist '199'", res: { '@_size': '1199' } });
  });
});
