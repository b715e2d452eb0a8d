// A small OpenHome renderer on loopback, for tests only. It offers the Playlist, Time and Volume
// services exactly as their published service definitions declare them (actions, arguments and
// their order, types, faults, wire conventions of the ohNet stack), and plays nothing: time moves
// only when the test calls tick().
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { XMLParser } from 'fast-xml-parser';
import { deviceXml, scpdXml, soapFault, soapResponse, type FixtureAction, type FixtureVariable } from './fixtures';

type ServiceName = 'Playlist' | 'Time' | 'Volume';

interface ServiceDefinition {
  actions: FixtureAction[];
  variables: FixtureVariable[];
}

const none: [string, string][] = [];

const DEFINITIONS: Record<ServiceName, ServiceDefinition> = {
  Playlist: {
    actions: [
      ['Play', none, none],
      ['Pause', none, none],
      ['Stop', none, none],
      ['Next', none, none],
      ['Previous', none, none],
      ['SetRepeat', [['Value', 'Repeat']], none],
      ['Repeat', none, [['Value', 'Repeat']]],
      ['SetShuffle', [['Value', 'Shuffle']], none],
      ['Shuffle', none, [['Value', 'Shuffle']]],
      ['SeekSecondAbsolute', [['Value', 'Absolute']], none],
      ['SeekSecondRelative', [['Value', 'Relative']], none],
      ['SeekId', [['Value', 'Id']], none],
      ['SeekIndex', [['Value', 'Index']], none],
      ['TransportState', none, [['Value', 'TransportState']]],
      ['Id', none, [['Value', 'Id']]],
      ['Read', [['Id', 'Id']], [['Uri', 'Uri'], ['Metadata', 'Metadata']]],
      ['ReadList', [['IdList', 'IdList']], [['TrackList', 'TrackList']]],
      ['Insert', [['AfterId', 'Id'], ['Uri', 'Uri'], ['Metadata', 'Metadata']], [['NewId', 'Id']]],
      ['DeleteId', [['Value', 'Id']], none],
      ['DeleteAll', none, none],
      ['TracksMax', none, [['Value', 'TracksMax']]],
      ['IdArray', none, [['Token', 'IdArrayToken'], ['Array', 'IdArray']]],
      ['IdArrayChanged', [['Token', 'IdArrayToken']], [['Value', 'IdArrayChanged']]],
      ['ProtocolInfo', none, [['Value', 'ProtocolInfo']]]
    ],
    variables: [
      ['TransportState', 'string', true, ['Playing', 'Paused', 'Stopped', 'Buffering']],
      ['Repeat', 'boolean', true],
      ['Shuffle', 'boolean', true],
      ['Id', 'ui4', true],
      ['IdArray', 'bin.base64', true],
      ['TracksMax', 'ui4', true],
      ['ProtocolInfo', 'string', true],
      ['Index', 'ui4'],
      ['Relative', 'i4'],
      ['Absolute', 'ui4'],
      ['IdList', 'string'],
      ['TrackList', 'string'],
      ['Uri', 'string'],
      ['Metadata', 'string'],
      ['IdArrayToken', 'ui4'],
      ['IdArrayChanged', 'boolean']
    ]
  },
  Time: {
    actions: [['Time', none, [['TrackCount', 'TrackCount'], ['Duration', 'Duration'], ['Seconds', 'Seconds']]]],
    variables: [
      ['TrackCount', 'ui4', true],
      ['Duration', 'ui4', true],
      ['Seconds', 'ui4', true]
    ]
  },
  Volume: {
    actions: [
      [
        'Characteristics',
        none,
        [
          ['VolumeMax', 'VolumeMax'],
          ['VolumeUnity', 'VolumeUnity'],
          ['VolumeSteps', 'VolumeSteps'],
          ['VolumeMilliDbPerStep', 'VolumeMilliDbPerStep'],
          ['BalanceMax', 'BalanceMax'],
          ['FadeMax', 'FadeMax']
        ]
      ],
      ['SetVolume', [['Value', 'Volume']], none],
      ['VolumeInc', none, none],
      ['VolumeDec', none, none],
      ['Volume', none, [['Value', 'Volume']]],
      ['SetBalance', [['Value', 'Balance']], none],
      ['BalanceInc', none, none],
      ['BalanceDec', none, none],
      ['Balance', none, [['Value', 'Balance']]],
      ['SetFade', [['Value', 'Fade']], none],
      ['FadeInc', none, none],
      ['FadeDec', none, none],
      ['Fade', none, [['Value', 'Fade']]],
      ['SetMute', [['Value', 'Mute']], none],
      ['Mute', none, [['Value', 'Mute']]],
      ['VolumeLimit', none, [['Value', 'VolumeLimit']]]
    ],
    variables: [
      ['Volume', 'ui4', true],
      ['Mute', 'boolean', true],
      ['Balance', 'i4', true],
      ['Fade', 'i4', true],
      ['VolumeLimit', 'ui4', true],
      ['VolumeMax', 'ui4', true],
      ['VolumeUnity', 'ui4', true],
      ['VolumeSteps', 'ui4', true],
      ['VolumeMilliDbPerStep', 'ui4', true],
      ['BalanceMax', 'ui4', true],
      ['FadeMax', 'ui4', true]
    ]
  }
};

export const PROTOCOL_INFO = ['audio/flac', 'audio/mpeg', 'audio/mp4', 'audio/wav', 'audio/ogg'].map((t) => `http-get:*:${t}:*`).join(',');
const METADATA_LIMIT = 5 * 1024;
const BODY_LIMIT = 1024 * 1024;

class Fault extends Error {
  constructor(
    readonly code: number,
    readonly description: string
  ) {
    super(`${code} ${description}`);
  }
}

const serviceType = (name: ServiceName) => `urn:av-openhome-org:service:${name}:1`;

export interface ReceivedAction {
  service: ServiceName;
  action: string;
  soapAction: string | undefined;
  /** The argument elements as sent, in their order. */
  args: Record<string, string>;
}

export interface Track {
  id: number;
  uri: string;
  metadata: string;
}

export interface OpenHomeDeviceOptions {
  services?: ServiceName[];
  tracksMax?: number;
  /** Length of the track at an address, in whole seconds; the device cannot decode anything. */
  durationOf?: (uri: string) => number;
  udn?: string;
}

export interface OpenHomeDevice {
  /** Description URL. */
  url: string;
  /** Every action received, in arrival order. */
  received: ReceivedAction[];
  tracks(): Track[];
  currentId(): number;
  transportState(): string;
  seconds(): number;
  volume(): number;
  /** Lets time pass while playing; the end of a track moves on as Next would. */
  tick(seconds: number): void;
  /** What TransportState answers from now on, whatever the device does (real devices report more states). */
  reportTransportState(state: string | undefined): void;
  close(): Promise<void>;
}

function escapeText(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]!);
}

function cutUtf8(text: string, limit: number): string {
  const bytes = Buffer.from(text, 'utf8');
  if (bytes.length <= limit) return text;
  return bytes.subarray(0, limit).toString('utf8').replace(/\uFFFD$/, '');
}

function ui4(args: Record<string, string>, name: string): number {
  const text = args[name];
  if (text === undefined || !/^\d+$/.test(text.trim()) || Number(text) > 0xffffffff) throw new Fault(402, 'Invalid Args');
  return Number(text);
}

function i4(args: Record<string, string>, name: string): number {
  const text = args[name];
  const value = Number(text);
  if (text === undefined || !/^[-+]?\d+$/.test(text.trim()) || value < -0x80000000 || value > 0x7fffffff) throw new Fault(402, 'Invalid Args');
  return value;
}

function bool(args: Record<string, string>, name: string): boolean {
  const text = args[name]?.trim();
  if (text === undefined) throw new Fault(402, 'Invalid Args');
  if (/^[-+]?\d+$/.test(text)) return Number(text) !== 0;
  if (text === 'true') return true;
  if (text === 'false') return false;
  throw new Fault(402, 'Invalid Args');
}

function string(args: Record<string, string>, name: string): string {
  const text = args[name];
  if (text === undefined) throw new Fault(402, 'Invalid Args');
  return text;
}

const wireBool = (value: boolean) => (value ? '1' : '0');

// Requests are read with their text untouched; numeric character references decoded.
const requestParser = new XMLParser({
  ignoreAttributes: true,
  removeNSPrefix: true,
  parseTagValue: false,
  trimValues: false,
  htmlEntities: true,
  processEntities: true
});

export async function startOpenHomeDevice(options: OpenHomeDeviceOptions = {}): Promise<OpenHomeDevice> {
  const services = options.services ?? ['Playlist', 'Time', 'Volume'];
  const tracksMax = options.tracksMax ?? 1000;
  const durationOf = options.durationOf ?? (() => 180);
  const udn = options.udn ?? '4c494e4e-0026-0f21-0000-000000000001';
  const received: ReceivedAction[] = [];

  let tracks: Track[] = [];
  let nextId = 1;
  let token = 0;
  let currentId = 0;
  let transport: 'Playing' | 'Paused' | 'Stopped' = 'Stopped';
  let reported: string | undefined;
  let seconds = 0;
  let trackCount = 0;
  let repeat = false;
  let shuffle = false;
  const volumeMax = 100;
  const volumeLimit = 100;
  const balanceMax = 15;
  const fadeMax = 10;
  let volume = 50;
  let mute = false;
  let balance = 0;
  let fade = 0;

  const indexOf = (id: number) => tracks.findIndex((t) => t.id === id);
  const current = () => tracks.find((t) => t.id === currentId);
  const duration = () => (current() ? durationOf(current()!.uri) : 0);

  function start(id: number) {
    currentId = id;
    seconds = 0;
    trackCount += 1;
    transport = 'Playing';
  }

  function stop() {
    transport = 'Stopped';
    seconds = 0;
  }

  function step(offset: 1 | -1) {
    const index = indexOf(currentId);
    if (index < 0) return;
    let target = index + offset;
    if (target < 0 || target >= tracks.length) {
      if (!repeat) return stop();
      target = (target + tracks.length) % tracks.length;
    }
    start(tracks[target].id);
  }

  function idArray(): string {
    const bytes = Buffer.alloc(tracks.length * 4);
    tracks.forEach((t, i) => bytes.writeUInt32BE(t.id, i * 4));
    return bytes.toString('base64');
  }

  type Handler = (args: Record<string, string>) => Record<string, string | number> | void;

  const playlist: Record<string, Handler> = {
    Play: () => {
      if (tracks.length === 0) return;
      if (transport === 'Paused') transport = 'Playing';
      else start(currentId || tracks[0].id);
    },
    Pause: () => {
      if (transport === 'Playing') transport = 'Paused';
    },
    Stop: () => stop(),
    Next: () => step(1),
    Previous: () => step(-1),
    SetRepeat: (a) => {
      repeat = bool(a, 'Value');
    },
    Repeat: () => ({ Value: wireBool(repeat) }),
    SetShuffle: (a) => {
      shuffle = bool(a, 'Value');
    },
    Shuffle: () => ({ Value: wireBool(shuffle) }),
    SeekSecondAbsolute: (a) => {
      const value = ui4(a, 'Value');
      if (!current() || value > duration()) throw new Fault(803, 'Seek failed');
      seconds = value;
    },
    SeekSecondRelative: (a) => {
      const target = seconds + i4(a, 'Value');
      if (!current() || target < 0 || target > duration()) throw new Fault(803, 'Seek failed');
      seconds = target;
    },
    SeekId: (a) => {
      const id = ui4(a, 'Value');
      if (indexOf(id) < 0) throw new Fault(800, 'Id not found');
      start(id);
    },
    SeekIndex: (a) => {
      const index = ui4(a, 'Value');
      if (index >= tracks.length) throw new Fault(802, 'Index not found');
      start(tracks[index].id);
    },
    TransportState: () => ({ Value: reported ?? transport }),
    Id: () => ({ Value: currentId }),
    Read: (a) => {
      const track = tracks[indexOf(ui4(a, 'Id'))];
      if (!track) throw new Fault(800, 'Id not found');
      return { Uri: track.uri, Metadata: track.metadata };
    },
    ReadList: (a) => {
      const entries = string(a, 'IdList')
        .split(' ')
        .filter((t) => /^\d+$/.test(t))
        .map((t) => tracks[indexOf(Number(t))])
        .filter((t): t is Track => t !== undefined)
        .map((t) => `<Entry><Id>${t.id}</Id><Uri>${escapeText(t.uri)}</Uri><Metadata>${escapeText(t.metadata)}</Metadata></Entry>`);
      return { TrackList: `<TrackList>${entries.join('')}</TrackList>` };
    },
    Insert: (a) => {
      const afterId = ui4(a, 'AfterId');
      const uri = string(a, 'Uri');
      const metadata = cutUtf8(string(a, 'Metadata'), METADATA_LIMIT);
      const at = afterId === 0 ? 0 : indexOf(afterId) + 1;
      if (at === 0 && afterId !== 0) throw new Fault(800, 'Id not found');
      if (tracks.length >= tracksMax) throw new Fault(801, 'Playlist full');
      const track = { id: nextId++, uri, metadata };
      tracks.splice(at, 0, track);
      token += 1;
      if (currentId === 0) currentId = tracks[0].id;
      return { NewId: track.id };
    },
    DeleteId: (a) => {
      const id = ui4(a, 'Value');
      const index = indexOf(id);
      if (index < 0) throw new Fault(800, 'Id not found');
      tracks.splice(index, 1);
      token += 1;
      if (id !== currentId) return;
      const following = tracks[index] ?? tracks[index - 1];
      if (!following) {
        currentId = 0;
        return stop();
      }
      if (transport === 'Stopped' || !tracks[index]) {
        currentId = following.id;
        stop();
      } else start(following.id);
    },
    DeleteAll: () => {
      tracks = [];
      token += 1;
      currentId = 0;
      stop();
    },
    TracksMax: () => ({ Value: tracksMax }),
    IdArray: () => ({ Token: token, Array: idArray() }),
    IdArrayChanged: (a) => ({ Value: wireBool(ui4(a, 'Token') !== token) }),
    ProtocolInfo: () => ({ Value: PROTOCOL_INFO })
  };

  const time: Record<string, Handler> = {
    Time: () => ({ TrackCount: trackCount, Duration: duration(), Seconds: seconds })
  };

  const volumeService: Record<string, Handler> = {
    Characteristics: () => ({
      VolumeMax: volumeMax,
      VolumeUnity: 80,
      VolumeSteps: volumeMax,
      VolumeMilliDbPerStep: 1024,
      BalanceMax: balanceMax,
      FadeMax: fadeMax
    }),
    SetVolume: (a) => {
      const value = ui4(a, 'Value');
      if (value > volumeMax) throw new Fault(811, 'Volume invalid');
      volume = Math.min(value, volumeLimit);
      mute = false;
    },
    VolumeInc: () => {
      volume = Math.min(volume + 1, volumeLimit);
      mute = false;
    },
    VolumeDec: () => {
      volume = Math.max(volume - 1, 0);
      mute = false;
    },
    Volume: () => ({ Value: volume }),
    SetBalance: (a) => {
      const value = i4(a, 'Value');
      if (Math.abs(value) > balanceMax) throw new Fault(812, 'Balance invalid');
      balance = value;
    },
    BalanceInc: () => {
      balance = Math.min(balance + 1, balanceMax);
    },
    BalanceDec: () => {
      balance = Math.max(balance - 1, -balanceMax);
    },
    Balance: () => ({ Value: balance }),
    SetFade: (a) => {
      const value = i4(a, 'Value');
      if (Math.abs(value) > fadeMax) throw new Fault(813, 'Fade invalid');
      fade = value;
    },
    FadeInc: () => {
      fade = Math.min(fade + 1, fadeMax);
    },
    FadeDec: () => {
      fade = Math.max(fade - 1, -fadeMax);
    },
    Fade: () => ({ Value: fade }),
    SetMute: (a) => {
      mute = bool(a, 'Value');
    },
    Mute: () => ({ Value: wireBool(mute) }),
    VolumeLimit: () => ({ Value: volumeLimit })
  };

  const handlers: Record<ServiceName, Record<string, Handler>> = { Playlist: playlist, Time: time, Volume: volumeService };
  const base = `/${udn}`;
  const scpdPath = (name: ServiceName) => `${base}/Upnp/av.openhome.org-${name}-1/service.xml`;
  const controlPath = (name: ServiceName) => `${base}/av.openhome.org-${name}-1/control`;
  const descriptionPath = `${base}/Upnp/device.xml`;
  const description = deviceXml(
    'urn:av-openhome-org:device:Source:1',
    services.map((name) => ({
      serviceType: serviceType(name),
      serviceId: `urn:av-openhome-org:serviceId:${name}`,
      SCPDURL: scpdPath(name),
      controlURL: controlPath(name),
      eventSubURL: `${base}/av.openhome.org-${name}-1/event`
    })),
    '<manufacturer>Test</manufacturer><modelName>Test Renderer</modelName>'
  ).replace('<friendlyName>Test device</friendlyName>', '<friendlyName>Main Room : Test Renderer</friendlyName>').replace('uuid:test', `uuid:${udn}`);

  function send(res: ServerResponse, status: number, body: string) {
    res.writeHead(status, { 'content-type': 'text/xml; charset="utf-8"', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  }

  function control(name: ServiceName, body: string, soapAction: string | undefined): [number, string] {
    let actionElement: [string, unknown] | undefined;
    try {
      const doc = requestParser.parse(body) as Record<string, Record<string, Record<string, unknown>>>;
      const actions = Object.entries(doc?.Envelope?.Body ?? {}).filter(([key]) => key !== '#text');
      actionElement = actions[0];
    } catch {
      actionElement = undefined;
    }
    if (!actionElement) return [500, soapFault(501, 'Invalid XML')];
    const [action, content] = actionElement;
    const args: Record<string, string> = {};
    if (content && typeof content === 'object') {
      for (const [key, value] of Object.entries(content as Record<string, unknown>)) {
        if (key !== '#text') args[key] = typeof value === 'object' ? '' : String(value);
      }
    }
    received.push({ service: name, action, soapAction, args });
    const handler = handlers[name][action];
    if (!handler) return [500, soapFault(501, 'Action not implemented')];
    try {
      const outputs = handler(args) ?? {};
      return [200, soapResponse(serviceType(name), action, outputs)];
    } catch (error) {
      if (error instanceof Fault) return [500, soapFault(error.code, error.description)];
      return [500, soapFault(801, String((error as Error).message))];
    }
  }

  async function readBody(req: IncomingMessage): Promise<string | undefined> {
    const chunks: Buffer[] = [];
    let size = 0;
    for await (const chunk of req) {
      size += (chunk as Buffer).length;
      if (size > BODY_LIMIT) return undefined;
      chunks.push(chunk as Buffer);
    }
    return Buffer.concat(chunks).toString('utf8');
  }

  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://device').pathname;
    // The player poll probes a renderer with HEAD before it asks anything.
    if ((req.method === 'GET' || req.method === 'HEAD') && path === descriptionPath) return send(res, 200, description);
    const scpd = services.find((name) => scpdPath(name) === path);
    if (req.method === 'GET' && scpd) return send(res, 200, scpdXml(DEFINITIONS[scpd].actions, DEFINITIONS[scpd].variables));
    if (req.method !== 'POST') {
      res.writeHead(404).end();
      return;
    }
    const body = await readBody(req);
    const service = services.find((name) => controlPath(name) === path);
    if (!service) return send(res, 500, soapFault(404, 'Not Found'));
    if (body === undefined) return send(res, 500, soapFault(501, 'Invalid XML'));
    const [status, answer] = control(service, body, [req.headers.soapaction].flat()[0]);
    send(res, status, answer);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    url: `http://127.0.0.1:${port}${descriptionPath}`,
    received,
    tracks: () => tracks.map((t) => ({ ...t })),
    currentId: () => currentId,
    transportState: () => transport,
    seconds: () => seconds,
    volume: () => volume,
    tick(elapsed) {
      if (transport !== 'Playing') return;
      seconds += elapsed;
      const length = duration();
      if (length > 0 && seconds >= length) {
        const index = indexOf(currentId);
        if (index + 1 < tracks.length || repeat) step(1);
        else stop();
      }
    },
    reportTransportState(state) {
      reported = state;
    },
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((error) => (error ? reject(error) : resolve()));
      })
  };
}
