// A player that keeps its own playlist and is driven by native commands: this computer's player
// through the host's bridge, or the mobile edition's player plugin.
import { formatHms } from '../../shell/values';
import type { PlayableTrack, PlayerClient, PlaylistInfo, PositionInfo } from './types';

export type InvokeFn = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface NativeTrackItem {
  url: string;
  id: string;
  title: string;
  artist: string;
  album: string;
  artwork: string;
}

export interface NativePosition {
  position?: number;
  currentTime?: number;
  duration?: number;
}

export interface NativePlaylistReply {
  tracks?: Array<{ id: string }>;
  track?: { id: string };
  index?: number;
}

export interface NativeClientOptions {
  name: string;
  invokeFn: InvokeFn;
  transformTrack?: (track: PlayableTrack) => unknown;
  transformVolume?: (volume: number) => { volume: number };
  transformPosition?: (reply: NativePosition) => PositionInfo;
  transformPlaylistResponse?: (reply: NativePlaylistReply) => PlaylistInfo;
}

export interface NativeClientState {
  isPlaying: boolean;
  href: string;
  metadata: Record<string, unknown>;
  defaults: Record<string, unknown>;
}

export const defaultTransforms = {
  track: (track: PlayableTrack): unknown => track,
  volume: (volume: number) => ({ volume }),
  position: ({ currentTime, duration }: NativePosition): PositionInfo => ({
    RelTime: formatHms(currentTime ?? 0),
    TrackDuration: formatHms(duration ?? 0)
  }),
  playlist: ({ tracks, track, index }: NativePlaylistReply): PlaylistInfo => ({
    ids: (tracks ?? []).map((t) => t.id),
    currentId: track?.id ?? 0,
    index
  })
};

/** The track record the native player takes; it plays paths, not file URLs. */
export function desktopTrackItem(track: PlayableTrack): NativeTrackItem {
  return {
    url: (track.href ?? '').replaceAll('file://', ''),
    id: track.trackId,
    title: track.title ?? '',
    artist: track.artist ?? '',
    album: track.album ?? '',
    artwork: track.albumArt ?? ''
  };
}

export type NativePlayerClient = PlayerClient & {
  isNative: true;
  seekIndex(index: number): Promise<void>;
  setPlaylist(tracks: PlayableTrack[], index?: number, autoPlay?: boolean): Promise<void>;
  addToPlaylist(tracks: PlayableTrack[]): Promise<void>;
  getCurrentTrack(): Promise<unknown>;
};

export interface NativeClientFactory {
  /** Shared by every client of one page load. */
  state: NativeClientState;
  create(defaults: Record<string, unknown>): NativePlayerClient;
}

export function createNativePlayerClient({
  name,
  invokeFn,
  transformTrack = defaultTransforms.track,
  transformVolume = defaultTransforms.volume,
  transformPosition = defaultTransforms.position,
  transformPlaylistResponse = defaultTransforms.playlist
}: NativeClientOptions): NativeClientFactory {
  const state: NativeClientState = { isPlaying: false, href: '', metadata: {}, defaults: {} };

  const client: NativePlayerClient = {
    isNative: true,

    async play() {
      await invokeFn('play');
      state.isPlaying = true;
    },
    async pause() {
      await invokeFn('pause');
      state.isPlaying = false;
    },
    async stop() {
      await invokeFn('stop');
      state.isPlaying = false;
    },
    async seek(seconds) {
      await invokeFn('seek', { position: seconds });
      return seconds;
    },
    async seekIndex(index) {
      await invokeFn('seek_index', { index });
      // The native command always starts the entry it jumps to.
      state.isPlaying = true;
    },
    async setPlaylist(tracks, index = 0, autoPlay = true) {
      const current = tracks[index];
      state.href = current?.href ?? '';
      state.metadata = current ? { ...current } : {};
      state.isPlaying = autoPlay;
      await invokeFn('set_playlist', { tracks: tracks.map(transformTrack), index, autoPlay });
    },
    async addToPlaylist(tracks) {
      await invokeFn('add_to_playlist', { tracks: tracks.map(transformTrack) });
    },
    async getVolume() {
      const reply = await invokeFn<{ volume: number }>('get_volume');
      return transformVolume(reply.volume);
    },
    async setVolume(volume) {
      await invokeFn('set_volume', { volume });
    },
    async getTransportInfo() {
      return { CurrentTransportState: state.isPlaying ? 'PLAYING' : 'PAUSED' };
    },
    async getPositionInfo() {
      try {
        return transformPosition(await invokeFn<NativePosition>('get_position'));
      } catch (error) {
        console.warn(`${name.toUpperCase()} | Position unavailable |`, error);
        return { RelTime: '00:00', TrackDuration: '00:00' };
      }
    },
    async getMediaInfo() {
      return {
        current: { href: state.href, ...state.metadata },
        player: name,
        playlist: (state.defaults.playlist as string | undefined) ?? '',
        device: (state.defaults.device as string | undefined) ?? ''
      };
    },
    async getPlaylist() {
      const { tracks } = await invokeFn<NativePlaylistReply>('get_playlist');
      const { track, index } = await invokeFn<NativePlaylistReply>('get_current_track');
      return transformPlaylistResponse({ tracks, track, index });
    },
    getCurrentTrack: () => invokeFn('get_current_track')
  };

  return {
    state,
    create(defaults) {
      state.defaults = defaults;
      return client;
    }
  };
}
