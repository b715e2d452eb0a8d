// Stand-in until the player store lands: the queue operations the library screens call.
import type { TrackRecord } from '../database/db';

type Song = Partial<TrackRecord> & { trackId: string };

class PlayerStore {
  queue = $state<(Song & { index: number })[]>([]);
  state = $state({ currentTrack: -1, forceControlsDisabled: false, RelTime: '00:00', TrackDuration: '00:00', volume: 100, player: '' });
  #playing = $state(false);

  currentEntry() {
    return this.queue[this.state.currentTrack];
  }

  isCurrentTrack(trackId: string): boolean {
    return this.currentEntry()?.trackId === trackId;
  }

  isPlaying(): boolean {
    return this.#playing;
  }

  async enqueue(songs: Song | Song[], { clear = false, play = false }: { clear?: boolean; play?: boolean; currentIndex?: number } = {}) {
    const list = Array.isArray(songs) ? songs : [songs];
    const base = clear ? [] : this.queue;
    this.queue = [...base, ...list.map((song, i) => ({ ...song, index: base.length + i }))];
    if (clear) this.state.currentTrack = list.length > 0 ? 0 : -1;
    if (play) this.#playing = true;
    return { currentIndex: this.state.currentTrack, playing: this.#playing };
  }

  playNow(songs: Song | Song[]) {
    return this.enqueue(songs, { clear: true, play: true, currentIndex: 0 });
  }
}

export const playerStore = new PlayerStore();
