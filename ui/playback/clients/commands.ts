// The named player operations, written once over any client.
import { localJsonStorage, type JsonStorage } from './storage';
import type { PlayableTrack, PlayerClient, PlayerInfo, PlaylistInfo, PositionInfo, TransportInfo } from './types';

export const NOT_NATIVE = 'All clients must be native by now';
const QUEUE = 'queue.json';

type Params = Record<string, unknown>;
export type PlayerCommands = Record<string, (parameters?: Params) => Promise<unknown>>;

const clampVolume = (volume: number) => Math.min(100, Math.max(0, volume));

export function createPlayerCommands({ client, storage = localJsonStorage }: { client: PlayerClient; storage?: JsonStorage }): PlayerCommands {
  const readQueue = () => storage.readJson<PlayableTrack[]>(QUEUE) ?? [];

  async function readVolume(): Promise<number> {
    return (await client.getVolume()).volume;
  }

  async function setVolumeTo(target: number) {
    const before = await readVolume();
    await client.setVolume(clampVolume(target));
    return { before, after: await readVolume() };
  }

  async function enqueue({ tracks = [], play = true, currentIndex = 0, clear = false }: Params = {}) {
    if (!client.isNative) throw new Error(NOT_NATIVE);
    const added = tracks as PlayableTrack[];
    const index = currentIndex as number;
    console.info('NODE PLAYER | Enqueue |', { tracks: added.length, clear, play, currentIndex: index });
    const queue = clear ? [...added] : [...readQueue(), ...added];
    storage.writeJson(QUEUE, queue);
    if (clear) {
      await client.setPlaylist!(queue, index, play as boolean);
    } else {
      // Only the new tracks: the player already holds the ones before them. Appending never
      // starts an idle player; a jump does, wherever it lands (the first entry too).
      if (added.length > 0) await client.addToPlaylist!(added);
      if (play) await client.seekIndex!(index);
    }
    return { count: queue.length, current: queue[index] };
  }

  async function jumpTo({ playIndex, forcePlay = true }: Params = {}) {
    if (client.isNative) return client.seekIndex!(playIndex as number);
    return enqueue({ tracks: [], currentIndex: playIndex, play: forcePlay });
  }

  return {
    play: () => client.play(),
    pause: () => client.pause(),
    stop: () => client.stop(),
    seek: async ({ seconds } = {}) => client.seek(seconds as number),
    changeVolume: async ({ volumeChange = 0 } = {}) => setVolumeTo((await readVolume()) + (volumeChange as number)),
    setVolume: async ({ volume } = {}) => setVolumeTo(volume as number),
    getVolume: () => client.getVolume(),

    async info(): Promise<PlayerInfo> {
      const volume = await readVolume();
      const positionInfo = (await client.getPositionInfo()) as PositionInfo;
      const transportInfo = (await client.getTransportInfo()) as TransportInfo;
      const media = (await client.getMediaInfo()) as { current?: unknown; player?: string; playlist?: string; device?: string };
      const playlist = (await client.getPlaylist()) as PlaylistInfo;
      return {
        player: media.player ?? '',
        device: media.device ?? '',
        current: media.current,
        positionInfo,
        transportInfo,
        volume,
        playlist: { ...playlist, name: media.playlist ?? '' }
      };
    },

    enqueue,
    next: jumpTo,
    jumpTo,
    previous: jumpTo,

    async clearQueue() {
      if (client.isNative) await client.setPlaylist!([], 0, false);
      storage.writeJson(QUEUE, []);
      return { count: 0, queue: [] };
    },

    async addToQueue({ tracks = [] } = {}) {
      const queue = [...readQueue(), ...(tracks as PlayableTrack[])];
      storage.writeJson(QUEUE, queue);
      return queue.length;
    },

    async saveQueue({ queue = [] } = {}) {
      storage.writeJson(QUEUE, queue);
    },

    loadQueue: async () => readQueue(),

    protocols: async () => client.getSupportedProtocols?.() ?? [],

    /**
     * After a restart the native player holds nothing while the stored queue lives on: hand it
     * the queue again, paused at the current entry, so Play and Next work at once.
     */
    async restore({ tracks = [], index = 0 }: Params = {}) {
      const queue = tracks as PlayableTrack[];
      if (!client.isNative || queue.length === 0) return { restored: false };
      const { ids } = (await client.getPlaylist()) as PlaylistInfo;
      if (ids.length > 0) return { restored: false };
      const at = Math.min(Math.max(0, index as number), queue.length - 1);
      await client.setPlaylist!(queue, at, false);
      return { restored: true };
    }
  };
}
