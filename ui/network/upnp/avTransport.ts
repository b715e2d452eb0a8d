// A standard UPnP media renderer, driven through AVTransport, RenderingControl and ConnectionManager.
import { formatHms, parseHms } from '../../shell/values';
import type { ActionArgs, ActionOutputs, DeviceClient } from './deviceClient';
import { buildDidlMetadata, parseDidlItemLenient, parseProtocolInfo, type DidlItem, type DidlOptions, type DidlTrack, type ProtocolEntry } from './didl';
import { mapAvTransportFault } from './errors';

const AV_TRANSPORT = 'AVTransport';
const RENDERING_CONTROL = 'RenderingControl';
const CONNECTION_MANAGER = 'ConnectionManager';
const INSTANCE = { InstanceID: 0 };
const MASTER = { InstanceID: 0, Channel: 'Master' };

/** Whole seconds of a time text ("0:01:05.500" is 65); empty or unreadable texts are 0. */
export function timeTextToSeconds(text: string | undefined): number {
  const seconds = Math.floor(parseHms(text?.trim()));
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}

/** A decimal integer output; 0 when it does not read as one. */
export function integerOutput(text: string | undefined): number {
  const value = Number.parseInt(text ?? '', 10);
  return Number.isFinite(value) ? value : 0;
}

export interface AvMediaInfo {
  current?: DidlItem;
  next?: DidlItem;
  [output: string]: unknown;
}

export interface AvTransportClient {
  isNative: false;
  getSupportedProtocols(): Promise<ProtocolEntry[]>;
  getTransportInfo(): Promise<ActionOutputs>;
  getPositionInfo(options?: { parse?: boolean }): Promise<ActionOutputs>;
  getPosition(): Promise<number>;
  getMediaInfo(options?: { parse?: boolean }): Promise<AvMediaInfo | ActionOutputs>;
  getDuration(): Promise<number>;
  load(href: string, track: DidlTrack, options: DidlOptions): Promise<ActionOutputs>;
  loadNext(href: string, track: DidlTrack, options: DidlOptions): Promise<ActionOutputs>;
  play(): Promise<ActionOutputs>;
  pause(): Promise<void>;
  stop(): Promise<void>;
  next(): Promise<void>;
  seek(seconds: number): Promise<ActionOutputs>;
  getVolume(): Promise<{ volume: number }>;
  setVolume(volume: number): Promise<void>;
  getPlaylist(): Promise<DidlItem[]>;
}

// Renderers that keep no next item answer this instead of metadata.
const NO_METADATA = new Set(['', 'NOT_IMPLEMENTED']);

export function createAvTransportClient(device: DeviceClient): AvTransportClient {
  async function transport(action: string, args: ActionArgs = INSTANCE): Promise<ActionOutputs> {
    try {
      return await device.callAction(AV_TRANSPORT, action, args);
    } catch (error) {
      throw mapAvTransportFault(error);
    }
  }

  async function getMediaInfo({ parse = true } = {}): Promise<AvMediaInfo | ActionOutputs> {
    const outputs = await transport('GetMediaInfo');
    if (!parse) return outputs;
    const { CurrentURIMetaData = '', NextURIMetaData = '', ...others } = outputs;
    const read = (text: string) => (NO_METADATA.has(text.trim()) ? undefined : parseDidlItemLenient(text, 'AVTRANSPORT'));
    return { current: read(CurrentURIMetaData), next: read(NextURIMetaData), ...others };
  }

  async function play(): Promise<ActionOutputs> {
    return transport('Play', { ...INSTANCE, Speed: 1 });
  }

  // Some renderers start a new URI by themselves while playing and then refuse Play as a
  // transition they cannot make (701): the track plays, so that refusal is no failure.
  async function startPlaying(): Promise<void> {
    try {
      await play();
    } catch (error) {
      if ((error as { code?: string } | null)?.code !== 'AVT_701') throw error;
      const state = (await transport('GetTransportInfo').catch(() => undefined))?.CurrentTransportState;
      if (state !== 'PLAYING') throw error;
      console.info('AVTRANSPORT | Play refused while already playing the new track |', (error as Error).message);
    }
  }

  async function load(href: string, track: DidlTrack, options: DidlOptions): Promise<ActionOutputs> {
    const metadata = buildDidlMetadata(href, track, options);
    const outputs = await transport('SetAVTransportURI', { ...INSTANCE, CurrentURI: href, CurrentURIMetaData: metadata });
    if (options.autoplay) await startPlaying();
    return outputs;
  }

  return {
    isNative: false,

    async getSupportedProtocols() {
      const { Sink } = await device.callAction(CONNECTION_MANAGER, 'GetProtocolInfo', {});
      return parseProtocolInfo(Sink ?? '');
    },

    getTransportInfo: () => transport('GetTransportInfo'),

    async getPositionInfo({ parse = true } = {}) {
      const outputs = await transport('GetPositionInfo');
      return parse ? { RelTime: outputs.RelTime, TrackDuration: outputs.TrackDuration } : outputs;
    },

    async getPosition() {
      return timeTextToSeconds((await transport('GetPositionInfo')).RelTime);
    },

    getMediaInfo,

    async getDuration() {
      return timeTextToSeconds((await transport('GetMediaInfo')).MediaDuration);
    },

    load,

    async loadNext(href, track, options) {
      const metadata = buildDidlMetadata(href, track, options);
      try {
        return await transport('SetNextAVTransportURI', { ...INSTANCE, NextURI: href, NextURIMetaData: metadata });
      } catch (error) {
        if ((error as { code?: string } | null)?.code !== 'AVT_501') throw error;
        console.warn('AVTRANSPORT | Next track refused, loading it now |', (error as Error).message);
        return load(href, track, options);
      }
    },

    play,

    async pause() {
      await transport('Pause');
    },

    async stop() {
      await transport('Stop');
    },

    async next() {
      await transport('Next');
    },

    seek: (seconds) => transport('Seek', { ...INSTANCE, Unit: 'REL_TIME', Target: formatHms(seconds) }),

    async getVolume() {
      const { CurrentVolume } = await device.callAction(RENDERING_CONTROL, 'GetVolume', MASTER);
      return { volume: integerOutput(CurrentVolume) };
    },

    async setVolume(volume) {
      await device.callAction(RENDERING_CONTROL, 'SetVolume', { ...MASTER, DesiredVolume: Math.round(volume) });
    },

    async getPlaylist() {
      const { current, next } = (await getMediaInfo()) as AvMediaInfo;
      return [current, next].filter((item): item is DidlItem => item !== undefined);
    }
  };
}
