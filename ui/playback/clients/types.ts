// What the command layer asks of a player, whichever kind it is.

export interface PositionInfo {
  RelTime: string;
  TrackDuration: string;
  [field: string]: unknown;
}

export interface TransportInfo {
  CurrentTransportState: string;
  [field: string]: unknown;
}

export interface MediaInfo {
  current?: unknown;
  player: string;
  playlist: string;
  device: string;
  [field: string]: unknown;
}

export interface PlaylistInfo {
  /** Item ids in playlist order. */
  ids: Array<string | number>;
  /** The current item's id; 0 when nothing is current. */
  currentId: string | number;
  /** The current item's position, when the player tells it. */
  index?: number;
  [field: string]: unknown;
}

/** A track as the store hands it on: the whole record with its playable address. */
export interface PlayableTrack {
  trackId: string;
  href: string;
  title?: string;
  artist?: string;
  album?: string;
  albumArt?: string;
  [field: string]: unknown;
}

export interface PlayerClient {
  isNative: boolean;
  play(): Promise<unknown>;
  pause(): Promise<unknown>;
  stop(): Promise<unknown>;
  seek(seconds: number): Promise<unknown>;
  seekIndex?(index: number): Promise<unknown>;
  setPlaylist?(tracks: PlayableTrack[], index?: number, autoPlay?: boolean): Promise<unknown>;
  addToPlaylist?(tracks: PlayableTrack[]): Promise<unknown>;
  getVolume(): Promise<{ volume: number }>;
  setVolume(volume: number): Promise<unknown>;
  getTransportInfo(): Promise<TransportInfo | Record<string, unknown>>;
  getPositionInfo(): Promise<PositionInfo | Record<string, unknown>>;
  getMediaInfo(): Promise<MediaInfo | Record<string, unknown>>;
  getPlaylist(): Promise<PlaylistInfo | unknown>;
  getSupportedProtocols?(): Promise<unknown[]>;
  getCurrentTrack?(): Promise<unknown>;
}

export interface PlayerInfo {
  player: string;
  device: string;
  current: unknown;
  positionInfo: PositionInfo;
  transportInfo: TransportInfo;
  volume: number;
  playlist: PlaylistInfo & { name: string };
}

/** What a client module's `init` hands back: one entry point for every command name. */
export interface CommandClient {
  put(name: string, parameters?: Record<string, unknown>): Promise<unknown>;
  get(name: string, parameters?: Record<string, unknown>): Promise<unknown>;
}

export interface ClientInitOptions {
  rendererHref?: string;
  extraOptions?: Record<string, unknown>;
  storage?: import('./storage').JsonStorage;
}

export interface ClientModule {
  init(options: ClientInitOptions): CommandClient;
}
