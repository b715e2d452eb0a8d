// Stand-in until the playback area lands: an empty queue and a player that plays nothing.
export interface QueueEntry {
  trackId: string;
  albumId: string;
  title: string;
  artist: string;
  duration: number;
  index: number;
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

class PlayerStore {
  state = $state<PlayerState>({ volume: 50, RelTime: '00:00', TrackDuration: '00:00', currentTrack: -1, forceControlsDisabled: false, player: 'local' });
  queue = $state<QueueEntry[]>([]);
  #playing = $state(false);

  currentEntry(): QueueEntry | undefined {
    return this.queue[this.state.currentTrack];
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
}

export const playerStore = new PlayerStore();
