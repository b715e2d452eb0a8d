// One player poll: read the selected renderer's state into the store. The frame runs it every
// 750 ms; nothing here keeps a timer.
import { pingUrl } from '../shell/http';
import { isRawOffline } from '../shell/connectivity';
import { getDeviceId } from '../shell/storage';
import { LOCAL_HREF } from './clients';
import { playerStore, type PlayerStore } from './playerStore.svelte';
import { renderers as defaultRenderers, type RendererEntry } from './rendererStore.svelte';

export const EMPTY_INFO = 'UPDATE STATE | Empty info is not acceptable.';
export const RENDERER_PING_MS = 400;

export type PollOutcome = 'skipped' | 'stopped' | 'playing' | 'failed';

export interface PollDeps {
  store?: PlayerStore;
  renderers?: { selectedRenderer(): RendererEntry | undefined };
  isRawOffline?: () => boolean;
  ping?: (url: string, options: { timeout: number }) => Promise<boolean>;
  deviceId?: () => string;
}

export async function pollPlayer({
  store = playerStore,
  renderers = defaultRenderers,
  isRawOffline: offline = isRawOffline,
  ping = pingUrl,
  deviceId = getDeviceId
}: PollDeps = {}): Promise<PollOutcome> {
  try {
    const href = renderers.selectedRenderer()?.href;
    // The user's forced online state does not make a renderer answer.
    if (href !== LOCAL_HREF && (!href || offline() || !(await ping(href, { timeout: RENDERER_PING_MS })))) return 'skipped';

    const info = await store.getPlayerInfo();
    if (!info) throw new Error(EMPTY_INFO);
    store.setPlayerVolume(info.volume);
    const playing = info.transportInfo?.CurrentTransportState === 'PLAYING';
    store.setPlaying(playing);
    if (!playing) return 'stopped';

    store.setRelTime(info.positionInfo?.RelTime);
    if (info.device !== deviceId()) console.info('Another device started this playlist:', { device: info.device, player: info.player });
    store.followPlaylist({ playlist: info.playlist });
    return 'playing';
  } catch (error) {
    console.warn('UPNP POLLING |', error);
    return 'failed';
  }
}
