// DIDL-Lite: the item metadata we hand to renderers, and the documents media servers and renderers send us.
import { asList, escapeXml, parseXmlRecord, SOAP_LIMIT, valueText, type XmlRecord } from './xml';
import { UPNP_CLASSES } from './constants';

const DIDL_NS = 'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/';
const DC_NS = 'http://purl.org/dc/elements/1.1/';
const UPNP_NS = 'urn:schemas-upnp-org:metadata-1-0/upnp/';
/** Namespace of the caption elements that renderers read subtitles from. */
export const CAPTION_NS = 'http://www.sec.co.kr/';
/** Namespace of our own description of who started an item. */
export const VENDOR_NS = 'http://zelvic.music/vendor/1.0';
/** Id of the desc element that carries that description. */
export const PLAY_INFO_ID = 'zelvic_play_info';

// Bit numbers of the 32-bit primary flags of DLNA.ORG_FLAGS.
export const flagByteCodes = {
  DLNA_ORG_FLAG_SENDER_PACED: 31,
  DLNA_ORG_FLAG_TIME_BASED_SEEK: 30,
  DLNA_ORG_FLAG_BYTE_BASED_SEEK: 29,
  DLNA_ORG_FLAG_PLAY_CONTAINER: 28,
  DLNA_ORG_FLAG_S0_INCREASE: 27,
  DLNA_ORG_FLAG_SN_INCREASE: 26,
  DLNA_ORG_FLAG_RTSP_PAUSE: 25,
  DLNA_ORG_FLAG_STREAMING_TRANSFER_MODE: 24,
  DLNA_ORG_FLAG_INTERACTIVE_TRANSFERT_MODE: 23,
  DLNA_ORG_FLAG_BACKGROUND_TRANSFERT_MODE: 22,
  DLNA_ORG_FLAG_CONNECTION_STALL: 21,
  DLNA_ORG_FLAG_DLNA_V15: 20
} as const;

type FlagName = keyof typeof flagByteCodes;

function flagsOf(...names: FlagName[]): number {
  return names.reduce((flags, name) => (flags | (1 << flagByteCodes[name])) >>> 0, 0);
}

/** "DLNA.ORG_FLAGS=" and the primary flags as 8 hexadecimal digits, then the 24 reserved zeros. */
export function toDlnaFlagString(flags: number): string {
  return `DLNA.ORG_FLAGS=${(flags >>> 0).toString(16).padStart(8, '0')}${'0'.repeat(24)}`;
}

export const defaultFlags = {
  DLNA_STREAMING_BYTE_BASED_FLAGS: toDlnaFlagString(
    flagsOf('DLNA_ORG_FLAG_DLNA_V15', 'DLNA_ORG_FLAG_BYTE_BASED_SEEK', 'DLNA_ORG_FLAG_BACKGROUND_TRANSFERT_MODE', 'DLNA_ORG_FLAG_STREAMING_TRANSFER_MODE')
  ),
  DLNA_STREAMING_TIME_BASED_FLAGS: toDlnaFlagString(
    flagsOf('DLNA_ORG_FLAG_DLNA_V15', 'DLNA_ORG_FLAG_TIME_BASED_SEEK', 'DLNA_ORG_FLAG_BACKGROUND_TRANSFERT_MODE', 'DLNA_ORG_FLAG_STREAMING_TRANSFER_MODE')
  ),
  DLNA_ORIGIN_FLAGS: toDlnaFlagString(
    flagsOf('DLNA_ORG_FLAG_DLNA_V15', 'DLNA_ORG_FLAG_CONNECTION_STALL', 'DLNA_ORG_FLAG_INTERACTIVE_TRANSFERT_MODE')
  )
};

const SEEK_MODES: Record<string, string> = { range: '01', time: '10', both: '11' };

export function getDlnaSeekModeFeature(mode: string): string {
  return `DLNA.ORG_OP=${SEEK_MODES[mode] ?? '00'}`;
}

export function getDlnaTranscodeFeature(flag: boolean): string {
  return `DLNA.ORG_CI=${flag === true ? 1 : 0}`;
}

export const dlnaFeatures = { defaultFlags, flagByteCodes, getDlnaSeekModeFeature, getDlnaTranscodeFeature, toDlnaFlagString };

/** Options of one item's metadata (and of loading it on a renderer). */
export interface DidlOptions {
  contentType?: string;
  dlnaFeatures?: string;
  itemId?: string;
  parentID?: string;
  player?: string;
  playlist?: string;
  device?: string;
  autoplay?: boolean;
  [other: string]: unknown;
}

/** The base of every track inserted into an OpenHome playlist. */
export const defaultLoadOptions = {
  autoplay: false,
  contentType: 'audio/flac',
  dlnaFeatures: [getDlnaSeekModeFeature('range'), getDlnaTranscodeFeature(false), defaultFlags.DLNA_STREAMING_TIME_BASED_FLAGS].join(';')
};

/** The track fields the metadata is written from; any record with some of them will do. */
export interface DidlTrack {
  href?: string;
  title?: string;
  artist?: string;
  album?: string;
  albumArtURI?: string;
  genre?: string | string[];
  creator?: string;
  subtitlesUrl?: string;
  bitRate?: number | string;
  sampleRate?: number | string;
  container?: string;
  codec?: string;
  [other: string]: unknown;
}

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function element(indent: string, name: string, text: unknown, attributes: [string, unknown][] = []): string {
  const attrs = attributes
    .filter(([, value]) => isSet(value))
    .map(([key, value]) => ` ${key}="${escapeXml(value)}"`)
    .join('');
  const body = escapeXml(text);
  return body === '' ? `${indent}<${name}${attrs}/>` : `${indent}<${name}${attrs}>${body}</${name}>`;
}

/** The DIDL-Lite text describing one track for a renderer. */
export function buildDidlMetadata(href: string, track: DidlTrack, options: DidlOptions): string {
  if (!isSet(href)) throw new Error('Missing track href.');
  if (!isSet(options?.contentType)) throw new Error('Missing track contentType.');
  const { itemId = '0', parentID = '-1', player = 'Unknown Player', playlist = '', device = '' } = options;
  const features = isSet(options.dlnaFeatures) ? options.dlnaFeatures : '*';
  const i2 = '    ';
  const i3 = '      ';
  const lines = [
    `<DIDL-Lite xmlns="${DIDL_NS}" xmlns:dc="${DC_NS}" xmlns:upnp="${UPNP_NS}" xmlns:sec="${CAPTION_NS}">`,
    `  <item id="${escapeXml(itemId)}" parentID="${escapeXml(parentID)}" restricted="false">`,
    element(i2, 'upnp:class', UPNP_CLASSES.musicTrack),
    element(i2, 'res', href, [
      ['protocolInfo', `http-get:*:${options.contentType}:${features}`],
      ['bitRate', track.bitRate],
      ['sampleRate', track.sampleRate],
      ['container', track.container],
      ['codec', track.codec]
    ])
  ];
  const optional = (name: string, value: unknown) => {
    if (isSet(value)) lines.push(element(i2, name, value));
  };
  optional('upnp:artist', track.artist);
  optional('upnp:album', track.album);
  optional('dc:title', track.title);
  optional('upnp:albumArtURI', track.albumArtURI);
  for (const genre of Array.isArray(track.genre) ? track.genre : [track.genre]) optional('upnp:genre', genre);
  optional('dc:creator', track.creator);
  if (isSet(track.subtitlesUrl)) {
    lines.push(element(i2, 'sec:CaptionInfo', track.subtitlesUrl, [['sec:type', 'srt']]));
    lines.push(element(i2, 'sec:CaptionInfoEx', track.subtitlesUrl, [['sec:type', 'srt']]));
  }
  lines.push(
    `${i2}<desc id="${PLAY_INFO_ID}" nameSpace="${VENDOR_NS}" xmlns:vendor="${VENDOR_NS}">`,
    element(i3, 'vendor:player', player),
    element(i3, 'vendor:playlist_name', playlist),
    element(i3, 'vendor:device', device),
    `${i2}</desc>`,
    '  </item>',
    '</DIDL-Lite>'
  );
  return lines.join('\n');
}

// Container names as the tag reader reports them, and file extensions, to MIME types renderers know.
const CONTAINER_TYPES: [RegExp, string][] = [
  [/^flac$/i, 'audio/flac'],
  [/^mpeg|^mp3$/i, 'audio/mpeg'],
  [/^(mp4|m4a|m4b|isom|mp42|iso[0-9])/i, 'audio/mp4'],
  [/^(ogg|oga|opus)$/i, 'audio/ogg'],
  [/^(wave?|riff)/i, 'audio/wav'],
  [/^aiff?(-c)?$/i, 'audio/aiff'],
  [/matroska|^mka$/i, 'audio/x-matroska'],
  [/webm/i, 'audio/webm'],
  [/^(adts|aac)$/i, 'audio/aac'],
  [/^(asf|wma)$/i, 'audio/x-ms-wma'],
  [/^dsf$/i, 'audio/x-dsf']
];

const CODEC_TYPES: [RegExp, string][] = [
  [/flac/i, 'audio/flac'],
  [/layer 3|mp3/i, 'audio/mpeg'],
  [/alac|aac/i, 'audio/mp4'],
  [/vorbis|opus/i, 'audio/ogg'],
  [/pcm/i, 'audio/wav']
];

function lookup(table: [RegExp, string][], text: unknown): string | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  return table.find(([pattern]) => pattern.test(text.trim()))?.[1];
}

/** The MIME type of a track's file, from its container, its address's extension or its codec; undefined when none tells. */
export function audioMimeType(track: DidlTrack): string | undefined {
  let extension: string | undefined;
  try {
    extension = new URL(String(track.href)).pathname.match(/\.([a-z0-9]+)$/i)?.[1];
  } catch {
    extension = String(track.href ?? '').match(/\.([a-z0-9]+)(?:[?#].*)?$/i)?.[1];
  }
  return lookup(CONTAINER_TYPES, track.container) ?? lookup(CONTAINER_TYPES, extension) ?? lookup(CODEC_TYPES, track.codec);
}

/** One item as a renderer reports it back, or as a media server lists it. */
export interface DidlItem {
  id: string;
  parentID: string;
  title: string;
  class: string;
  type: string;
  artist: string;
  album: string;
  codec: string;
  container: string;
  bitRate: string;
  sampleRate: string;
  originalTrackNumber: string;
  href: string;
  player?: string;
  playlist?: string;
  device?: string;
}

function didlRoot(text: unknown): XmlRecord {
  const doc = parseXmlRecord(valueText(text), SOAP_LIMIT);
  const root = doc['DIDL-Lite'];
  if (root === undefined) throw new Error('Not a DIDL-Lite document');
  // The parser forgives a missing end; metadata cut short by a renderer must not pass for a whole item.
  if (!/<\/DIDL-Lite\s*>\s*$|<DIDL-Lite\b[^>]*\/>\s*$/.test(valueText(text))) throw new Error('DIDL-Lite document cut short');
  if (typeof root !== 'object') return {};
  return root as XmlRecord;
}

function attribute(record: unknown, name: string): string {
  if (!record || typeof record !== 'object') return '';
  return valueText((record as XmlRecord)[`@_${name}`]);
}

function child(record: XmlRecord, name: string): string {
  return valueText(record[name]);
}

/** Reads a DIDL-Lite text holding one item. */
export function parseDidlItem(text: string): DidlItem {
  const root = didlRoot(text);
  const item = asList<XmlRecord>(root.item)[0];
  if (!item || typeof item !== 'object') throw new Error('DIDL-Lite without an item');
  const res = asList(item.res)[0];
  if (res === undefined) throw new Error('DIDL-Lite item without a res element');
  const upnpClass = child(item, 'upnp:class');
  const parsed: DidlItem = {
    id: attribute(item, 'id'),
    parentID: attribute(item, 'parentID'),
    title: child(item, 'dc:title'),
    class: upnpClass,
    type: upnpClass,
    artist: child(item, 'upnp:artist'),
    album: child(item, 'upnp:album'),
    codec: attribute(res, 'codec'),
    container: attribute(res, 'container'),
    bitRate: attribute(res, 'bitRate'),
    sampleRate: attribute(res, 'sampleRate'),
    originalTrackNumber: child(item, 'upnp:originalTrackNumber'),
    href: valueText(res)
  };
  // Other controllers may leave descriptions of their own beside ours.
  const descs = asList<XmlRecord>(item.desc).filter((d) => d && typeof d === 'object');
  const desc = descs.find((d) => attribute(d, 'id') === PLAY_INFO_ID) ?? descs.find((d) => 'vendor:player' in d) ?? descs[0];
  if (desc) {
    parsed.player = child(desc, 'vendor:player');
    parsed.playlist = child(desc, 'vendor:playlist_name');
    parsed.device = child(desc, 'vendor:device');
  }
  return parsed;
}

/** Reads leniently: what renderers echo back may be cut short or mangled, which means "unknown", not a failure. */
export function parseDidlItemLenient(text: unknown, context: string): DidlItem | undefined {
  try {
    return parseDidlItem(valueText(text));
  } catch (error) {
    console.warn(`${context} | Unreadable item metadata |`, error instanceof Error ? error.message : error);
    return undefined;
  }
}

export interface BrowseFolder {
  id: string;
  parentID: string;
  title: string;
  class: string;
}

/** The res element as read: attributes under "@_" names, the address under "#text". */
export type BrowseRes = Record<string, string>;

export interface BrowseItem extends BrowseFolder {
  artist: string;
  album: string;
  res?: BrowseRes;
}

export interface BrowseResult {
  folders: BrowseFolder[];
  items: BrowseItem[];
}

function resRecord(value: unknown): BrowseRes | undefined {
  const first = asList(value)[0];
  if (first === undefined) return undefined;
  if (typeof first !== 'object' || first === null) return { '#text': valueText(first) };
  const res: BrowseRes = {};
  for (const [key, v] of Object.entries(first as XmlRecord)) res[key] = valueText(v);
  res['#text'] ??= '';
  return res;
}

function folderOf(record: XmlRecord): BrowseFolder {
  return {
    id: attribute(record, 'id'),
    parentID: attribute(record, 'parentID'),
    title: child(record, 'dc:title'),
    class: child(record, 'upnp:class')
  };
}

/** Splits the Result of a ContentDirectory Browse or Search into containers and items. */
export function parseBrowseResult(outputs: { Result?: unknown }): BrowseResult {
  const root = didlRoot(asList(outputs?.Result)[0]);
  const records = (value: unknown) => asList<XmlRecord>(value).filter((r) => r && typeof r === 'object');
  return {
    folders: records(root.container).map(folderOf),
    items: records(root.item).map((item) => ({
      ...folderOf(item),
      artist: child(item, 'upnp:artist'),
      album: child(item, 'upnp:album'),
      res: resRecord(item.res)
    }))
  };
}

/** One entry of a protocolInfo list: its first four colon-separated fields. */
export interface ProtocolEntry {
  protocol: string;
  network: string;
  contentFormat: string;
  additionalInfo: string;
}

/** Splits a comma-separated protocolInfo list into its entries. */
export function parseProtocolInfo(list: string): ProtocolEntry[] {
  return list
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '')
    .map((entry) => {
      const [protocol = '', network = '', contentFormat = '', additionalInfo = ''] = entry.split(':');
      return { protocol, network, contentFormat, additionalInfo };
    });
}
