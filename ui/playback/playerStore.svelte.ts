// Stand-in until the playback area lands: a queue that plays nothing.
import type { TrackRecord } from '../database/db';

export interface QueueEntry {
  trackId: string;
  albumId: string;
  title: string;
  artist: string;
  duration: number;
  index: number;
  [field: string]: unknown;
}

export interface PlayerState {
  volume: number;
  RelTime: string;
  TrackDuration: string;
  currentTrack: number;
  forceControlsDisabled: boolean;
  player: string;
}

export interface VolumeChange {
  before: number;
  after: number;
}

type Song = Partial<TrackRecord> & { trackId: string };

class PlayerStore {
  state = $state<PlayerState>({ volume: 50, RelTime: '00:00', TrackDuration: '00:00', currentTrack: -1, forceControlsDisabled: false, player: 'local' });
  queue = $state<QueueEntry[]>([]);
  #playing = $state(false);

  currentEntry(): QueueEntry | undefined {
    return this.queue[this.state.currentTrack];
  }

  isCurrentTrack(trackId: string): boolean {
    return this.currentEntry()?.trackId === trackId;
  }

  isPlaying(): boolean {
    return this.#playing;
  }

  setPlaying(playing: boolean): void {
    this.#playing = playing;
  }

  setPlayerVolume(volume: number): void {
    this.state.volume = volume;
  }

  setRelTime(relTime: string): void {
    this.state.RelTime = relTime;
  }

  async changeVolume(step: number): Promise<VolumeChange> {
    const before = this.state.volume;
    return { before, after: Math.min(100, Math.max(0, before + step)) };
  }

  async enqueue(songs: Song | Song[], { clear = false, play = false }: { clear?: boolean; play?: boolean; currentIndex?: number } = {}) {
    const list = Array.isArray(songs) ? songs : [songs];
    const base = clear ? [] : this.queue;
    const added = list.map((song, i) => ({ albumId: '', title: '', artist: '', duration: 0, ...song, index: base.length + i }) as QueueEntry);
    this.queue = [...base, ...added];
    if (clear) this.state.currentTrack = list.length > 0 ? 0 : -1;
    if (play) this.#playing = true;
    return { currentIndex: this.state.currentTrack, playing: this.#playing };
  }

  playNow(songs: Song | Song[]) {
    return this.enqueue(songs, { clear: true, play: true, currentIndex: 0 });
  }
}

export const playerStore = new PlayerStore();
