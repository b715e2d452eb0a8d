// An OpenHome renderer: it keeps the playlist itself; we fill it, move within it and read where it is.
import { formatHms } from '../../shell/values';
import { integerOutput } from './avTransport';
import type { ActionOutputs, DeviceClient } from './deviceClient';
import {
  audioMimeType,
  buildDidlMetadata,
  defaultLoadOptions,
  parseDidlItemLenient,
  parseProtocolInfo,
  type DidlItem,
  type DidlOptions,
  type DidlTrack,
  type ProtocolEntry
} from './didl';
import { mapAvTransportFault } from './errors';

export const OPENHOME_SERVICES = {
  playlist: 'urn:av-openhome-org:serviceId:Playlist',
  time: 'urn:av-openhome-org:serviceId:Time',
  volume: 'urn:av-openhome-org:serviceId:Volume',
  renderingControl: 'urn:upnp-org:serviceId:RenderingControl'
} as const;

const TRANSPORT_STATES: Record<string, string> = {
  Playing: 'PLAYING',
  Paused: 'PAUSED_PLAYBACK',
  Stopped: 'STOPPED',
  Buffering: 'TRANSITIONING'
};

/** An OpenHome TransportState as the AVTransport state the player store reads; unknown values are stopped. */
export function mapTransportState(state: string): string {
  return TRANSPORT_STATES[state] ?? 'STOPPED';
}

export interface OpenHomePlaylist {
  ids: number[];
  token: string;
  currentId: number;
}

export interface OpenHomeMediaInfo {
  current?: Omit<DidlItem, 'player' | 'playlist' | 'device'>;
  player: string;
  playlist: string;
  device: string;
}

/** A queue entry as the renderer gets it: an address and the fields its metadata is written from. */
export type OpenHomeTrack = DidlTrack & { href: string };

export interface OpenHomeClient {
  isNative: true;
  getSupportedProtocols(): Promise<ProtocolEntry[]>;
  getTransportInfo(): Promise<{ CurrentTransportState: string; CurrentTransportStatus: string; CurrentSpeed: string }>;
  getPositionInfo(): Promise<Record<string, string>>;
  getPosition(): Promise<number>;
  getDuration(): Promise<number>;
  getMediaInfo(): Promise<OpenHomeMediaInfo>;
  getPlaylist(): Promise<OpenHomePlaylist>;
  readPlaylistEntry(id: number | string): Promise<{ uri: string; metadata?: DidlItem }>;
  play(): Promise<ActionOutputs>;
  pause(): Promise<void>;
  stop(): Promise<void>;
  next(): Promise<void>;
  previous(): Promise<void>;
  seek(seconds: number): Promise<ActionOutputs>;
  seekIndex(index: number): Promise<void>;
  setPlaylist(tracks: OpenHomeTrack[], index?: number, autoPlay?: boolean): Promise<void>;
  addToPlaylist(tracks: OpenHomeTrack[]): Promise<void>;
  getVolume(): Promise<{ volume: number }>;
  setVolume(volume: number): Promise<void>;
}

/** Playlist ids from IdArray's Array: Base64 of 4-byte big-endian ids, or, failing that, decimal ids separated by blanks. */
export function decodeIdArray(array: string): number[] {
  const text = array.trim();
  if (text === '') return [];
  if (/^[A-Za-z0-9+/]*={0,2}$/.test(text) && text.length % 4 === 0) {
    try {
      const binary = atob(text);
      if (binary.length % 4 === 0) {
        const ids: number[] = [];
        for (let i = 0; i < binary.length; i += 4) {
          ids.push(
            ((binary.charCodeAt(i) << 24) | (binary.charCodeAt(i + 1) << 16) | (binary.charCodeAt(i + 2) << 8) | binary.charCodeAt(i + 3)) >>> 0
          );
        }
        return ids;
      }
    } catch {
      // not Base64 after all
    }
  }
  return text
    .split(/\s+/)
    .map(Number)
    .filter((id) => Number.isInteger(id) && id >= 0);
}

function isUnknownService(error: unknown): boolean {
  return String((error as { message?: unknown } | null)?.message ?? error).includes('ENOSERVICE');
}

function reason(error: unknown): unknown {
  return (error as Error | null)?.message ?? error;
}

function wholeNonNegative(value: number): number {
  const whole = Math.trunc(Number(value));
  return Number.isFinite(whole) && whole > 0 ? whole : 0;
}

export function createOpenHomeClient(device: DeviceClient, extraOptions: DidlOptions = {}): OpenHomeClient {
  // Arguments are taken from the service description's inputs, in their declared order, so a
  // device gets exactly the arguments it declares.
  async function call(serviceId: string, action: string, values: Record<string, unknown> = {}): Promise<ActionOutputs> {
    const declared = (await device.getServiceDescription(serviceId)).actions[action];
    const args: Record<string, unknown> = {};
    for (const { name } of declared?.inputs ?? []) if (Object.hasOwn(values, name)) args[name] = values[name];
    return device.callAction(serviceId, action, args);
  }

  async function playlist(action: string, values?: Record<string, unknown>): Promise<ActionOutputs> {
    try {
      return await call(OPENHOME_SERVICES.playlist, action, values);
    } catch (error) {
      throw mapAvTransportFault(error);
    }
  }

  async function time(): Promise<{ seconds: number; duration: number; outputs: ActionOutputs }> {
    const outputs = await call(OPENHOME_SERVICES.time, 'Time');
    return { seconds: integerOutput(outputs.Seconds), duration: integerOutput(outputs.Duration), outputs };
  }

  // Position reads never fail: the player store's poll always gets an answer.
  async function timeOr<T>(read: (t: Awaited<ReturnType<typeof time>>) => T, fallback: T, what: string): Promise<T> {
    try {
      return read(await time());
    } catch (error) {
      console.warn(`OPENHOME | ${what} unavailable |`, reason(error));
      return fallback;
    }
  }

  async function getPlaylist(): Promise<OpenHomePlaylist> {
    const { Token = '', Array: array = '' } = await playlist('IdArray');
    const { Value = '' } = await playlist('Id');
    return { ids: decodeIdArray(array), token: Token, currentId: integerOutput(Value) };
  }

  async function insertAfter(afterId: number, track: OpenHomeTrack): Promise<number> {
    const contentType = audioMimeType(track) ?? extraOptions.contentType ?? defaultLoadOptions.contentType;
    const options: DidlOptions = { ...defaultLoadOptions, ...extraOptions, contentType };
    const metadata = buildDidlMetadata(track.href, track, options);
    const { NewId = '' } = await playlist('Insert', { AfterId: afterId, Uri: track.href, Metadata: metadata });
    if (!/^\d+$/.test(NewId.trim()) || Number(NewId) === 0) throw new Error(`OpenHome Insert answered no track id: "${NewId}"`);
    return Number(NewId);
  }

  async function seekIdAndPlay(id: number): Promise<void> {
    await playlist('SeekId', { Value: id });
    await playlist('Play');
  }

  async function volumeCall<T>(openHome: () => Promise<T>, renderingControl: () => Promise<T>, fallback: T): Promise<T> {
    try {
      return await openHome();
    } catch (error) {
      if (!isUnknownService(error)) throw error;
    }
    try {
      return await renderingControl();
    } catch (error) {
      console.warn('OPENHOME | Volume unavailable |', reason(error));
      return fallback;
    }
  }

  return {
    isNative: true,

    async getSupportedProtocols() {
      return parseProtocolInfo((await playlist('ProtocolInfo')).Value ?? '');
    },

    async getTransportInfo() {
      const { Value = '' } = await playlist('TransportState');
      return { CurrentTransportState: mapTransportState(Value), CurrentTransportStatus: 'OK', CurrentSpeed: '1' };
    },

    getPositionInfo: () =>
      timeOr(
        ({ seconds, duration, outputs }) => ({ RelTime: formatHms(seconds), TrackDuration: formatHms(duration), ...outputs }),
        { RelTime: '00:00:00', TrackDuration: '00:00:00' },
        'Position'
      ),

    getPosition: () => timeOr(({ seconds }) => seconds, 0, 'Position'),

    getDuration: () => timeOr(({ duration }) => duration, 0, 'Duration'),

    async getMediaInfo() {
      const none: OpenHomeMediaInfo = { current: undefined, player: '', playlist: '', device: '' };
      const { Value = '' } = await playlist('Id');
      const id = Value.trim();
      if (id === '' || id === '0') return none;
      const { Metadata = '' } = await playlist('Read', { Id: id });
      if (Metadata.trim() === '') return none;
      const item = parseDidlItemLenient(Metadata, 'OPENHOME');
      if (!item) return none;
      const { player = '', playlist: playlistName = '', device: deviceId = '', ...current } = item;
      return { current, player, playlist: playlistName, device: deviceId };
    },

    getPlaylist,

    async readPlaylistEntry(id) {
      const { Uri = '', Metadata = '' } = await playlist('Read', { Id: id });
      return { uri: Uri, metadata: Metadata.trim() === '' ? undefined : parseDidlItemLenient(Metadata, 'OPENHOME') };
    },

    play: () => playlist('Play'),

    async pause() {
      await playlist('Pause');
    },

    async stop() {
      await playlist('Stop');
    },

    async next() {
      await playlist('Next');
    },

    async previous() {
      await playlist('Previous');
    },

    seek: (seconds) => playlist('SeekSecondAbsolute', { Value: wholeNonNegative(seconds), StreamId: 0 }),

    async seekIndex(index) {
      const { ids } = await getPlaylist();
      const id = ids[index];
      if (id !== undefined) await seekIdAndPlay(id);
    },

    async setPlaylist(tracks, index = 0, autoPlay = true) {
      await playlist('Stop');
      await playlist('DeleteAll');
      const ids: number[] = [];
      for (const track of tracks) {
        try {
          ids.push(await insertAfter(ids.at(-1) ?? 0, track));
        } catch (error) {
          console.warn(`OPENHOME | Playlist cut at track ${ids.length + 1} of ${tracks.length} |`, reason(error));
          break;
        }
      }
      const id = ids[index];
      if (autoPlay && id !== undefined) await seekIdAndPlay(id);
    },

    async addToPlaylist(tracks) {
      let after = (await getPlaylist()).ids.at(-1) ?? 0;
      for (const track of tracks) after = await insertAfter(after, track);
    },

    getVolume: () =>
      volumeCall(
        async () => ({ volume: integerOutput((await call(OPENHOME_SERVICES.volume, 'Volume')).Value) }),
        async () => ({
          volume: integerOutput((await call(OPENHOME_SERVICES.renderingControl, 'GetVolume', { InstanceID: 0, Channel: 'Master' })).CurrentVolume)
        }),
        { volume: 0 }
      ),

    async setVolume(volume) {
      const value = wholeNonNegative(Math.round(volume));
      await volumeCall(
        async () => {
          await call(OPENHOME_SERVICES.volume, 'SetVolume', { Value: value });
        },
        async () => {
          await call(OPENHOME_SERVICES.renderingControl, 'SetVolume', { InstanceID: 0, Channel: 'Master', DesiredVolume: value });
        },
        undefined
      );
    }
  };
}
