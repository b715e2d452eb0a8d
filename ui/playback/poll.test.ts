import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../database/testSupport';
import type { PlayerInfo } from './clients/types';
import { createPlayerStore } from './playerStore.svelte';
import { EMPTY_INFO, pollPlayer } from './poll';
import type { RendererEntry } from './rendererStore.svelte';

const LOCAL: RendererEntry = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };
const REMOTE: RendererEntry = { id: 'renderer-1', friendlyName: 'Kitchen', href: 'http://127.0.0.1:9/desc.xml' };

const info = (fields: Partial<PlayerInfo> = {}): PlayerInfo => ({
  player: 'Zelvic-Desktop',
  device: 'linux-abcde',
  current: {},
  positionInfo: { RelTime: '00:00:42', TrackDuration: '00:03:00' },
  transportInfo: { CurrentTransportState: 'PLAYING' },
  volume: 64,
  playlist: { ids: ['a', 'b', 'c'], currentId: 'b', index: 1, name: 'CurrentQueue' },
  ...fields
});

function rig(renderer: RendererEntry, answer: PlayerInfo | undefined, { online = true, reachable = true } = {}) {
  const storage = new MemoryStorage();
  storage.setItem('queue', JSON.stringify(['a', 'b', 'c'].map((trackId, index) => ({ trackId, href: 'x', index }))));
  storage.setItem('player', JSON.stringify({ currentTrack: 0, RelTime: '00:00:10' }));
  const asked: string[] = [];
  const store = createPlayerStore({
    renderers: { selectedRenderer: () => renderer },
    deviceId: () => 'linux-abcde',
    storage,
    loadClient: async () => ({
      init: () => ({
        put: async (name) => void asked.push(name),
        get: async (name) => (asked.push(name), answer)
      })
    })
  });
  const ping = vi.fn(async () => reachable);
  const poll = () => pollPlayer({ store, renderers: { selectedRenderer: () => renderer }, ping, isRawOffline: () => !online, deviceId: () => 'linux-abcde' });
  return { store, ping, poll, asked };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('pollPlayer', () => {
  it('local and playing: volume, elapsed time and the current entry follow the player, with no ping', async () => {
    const { store, ping, poll } = rig(LOCAL, info());
    expect(await poll()).toBe('playing');
    expect(ping).not.toHaveBeenCalled();
    expect([store.state.volume, store.state.RelTime, store.state.currentTrack, store.isPlaying()]).toEqual([64, '00:00:42', 1, true]);
  });

  it('not playing: the volume is taken and the flag cleared, time and position stay', async () => {
    const { store, poll } = rig(LOCAL, info({ transportInfo: { CurrentTransportState: 'PAUSED_PLAYBACK' } }));
    store.setPlaying(true);
    expect(await poll()).toBe('stopped');
    expect([store.state.volume, store.state.RelTime, store.state.currentTrack, store.isPlaying()]).toEqual([64, '00:00:10', 0, false]);
  });

  it.each([
    ['unreachable', { online: true, reachable: false }, true],
    ['offline by its own network state', { online: false, reachable: true }, false]
  ])('a renderer that is %s is not asked', async (_, network, pinged) => {
    const { ping, poll, asked } = rig(REMOTE, info(), network);
    expect(await poll()).toBe('skipped');
    expect(ping.mock.calls.length > 0).toBe(pinged);
    if (pinged) expect(ping).toHaveBeenCalledWith(REMOTE.href, { timeout: 400 });
    expect(asked).toEqual([]);
  });

  it('a reachable renderer is pinged, then asked', async () => {
    const { store, poll } = rig(REMOTE, info());
    expect(await poll()).toBe('playing');
    expect(store.state.currentTrack).toBe(1);
  });

  it('an empty answer fails the poll with a warning, and the next poll runs as usual', async () => {
    const { poll } = rig(LOCAL, undefined);
    expect(await poll()).toBe('failed');
    expect(console.warn).toHaveBeenCalledWith('UPNP POLLING |', new Error(EMPTY_INFO));
    expect(await poll()).toBe('failed');
  });

  it('a playlist another device started is logged and still followed', async () => {
    const { store, poll } = rig(REMOTE, info({ device: 'android-xyz12', player: 'Zelvic-Android' }));
    await poll();
    expect(console.info).toHaveBeenCalledWith('Another device started this playlist:', { device: 'android-xyz12', player: 'Zelvic-Android' });
    expect(store.state.currentTrack).toBe(1);
  });

  it('a renderer with nothing current is told to stop', async () => {
    const { store, poll, asked } = rig(LOCAL, info({ playlist: { ids: [], currentId: 0, name: '' } }));
    await poll();
    await vi.waitFor(() => expect(asked).toEqual(['info', 'stop']));
    expect(store.isPlaying()).toBe(false);
  });
});
