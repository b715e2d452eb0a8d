import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing/fakeNative';
import { createPlayerCommands, NOT_NATIVE } from './commands';
import { createDesktopModule } from './desktop';
import { loadRendererClient } from './index';
import { createMobileModule } from './mobile';
import { memoryJsonStorage } from './storage';
import type { PlayableTrack, PlayerClient } from './types';

const track = (n: number): PlayableTrack => ({ trackId: `t${n}`, href: `file:///music/${n}.flac`, title: `T${n}`, artist: 'A', album: 'B' });

function desktop() {
  const native = fakeNative();
  const storage = memoryJsonStorage();
  const module = createDesktopModule(native.invoke);
  const client = () => module.init({ storage, extraOptions: { device: 'linux-abcde', playlist: 'CurrentQueue' } });
  return { native, storage, client };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('changeVolume', () => {
  it.each([
    [99, 2, 100],
    [1, -2, 0],
    [0, -2, 0],
    [40, 2, 42]
  ])('at %i with %i gives %i', async (start, change, after) => {
    const { native, client } = desktop();
    native.volume = start;
    expect(await client().put('changeVolume', { volumeChange: change })).toEqual({ before: start, after });
  });

  it('answers the volume read back, rounded to a whole number on the desktop', async () => {
    const { native, client } = desktop();
    native.volume = 33.3;
    expect(await client().put('getVolume')).toEqual({ volume: 33 });
  });
});

describe('desktop client', () => {
  it('sends paths, not file URLs, and fills the missing artwork', async () => {
    const { native, client } = desktop();
    await client().put('enqueue', { tracks: [track(1)], clear: true, play: true, currentIndex: 0 });
    expect(native.calls).toEqual([
      ['set_playlist', { tracks: [{ url: '/music/1.flac', id: 't1', title: 'T1', artist: 'A', album: 'B', artwork: '' }], index: 0, autoPlay: true }]
    ]);
  });

  it('a failed position read is logged and reads as zero', async () => {
    const { native, client } = desktop();
    native.fail.get_position = 'Decode error: broken';
    const info = (await client().get('info')) as { positionInfo: unknown };
    expect(info.positionInfo).toEqual({ RelTime: '00:00', TrackDuration: '00:00' });
    expect(console.warn).toHaveBeenCalled();
  });

  it('info asks the native player in the poll order and reports this device and queue', async () => {
    const { native, client } = desktop();
    await client().put('enqueue', { tracks: [track(1), track(2)], clear: true, play: true, currentIndex: 1 });
    native.position = 65.4;
    native.duration = 200;
    native.calls = [];
    expect(await client().get('info')).toEqual({
      player: 'Zelvic-Desktop',
      device: 'linux-abcde',
      current: track(2),
      positionInfo: { RelTime: '00:01:05', TrackDuration: '00:03:20' },
      transportInfo: { CurrentTransportState: 'PLAYING' },
      volume: 100,
      playlist: { ids: ['t1', 't2'], currentId: 't2', index: 1, name: 'CurrentQueue' }
    });
    expect(native.names()).toEqual(['get_volume', 'get_position', 'get_playlist', 'get_current_track']);
  });

  it('the transport state follows the last successful command; a jump always plays', async () => {
    const { client } = desktop();
    await client().put('enqueue', { tracks: [track(1), track(2)], clear: true, play: false, currentIndex: 0 });
    const state = async () => ((await client().get('info')) as { transportInfo: { CurrentTransportState: string } }).transportInfo.CurrentTransportState;
    expect(await state()).toBe('PAUSED');
    await client().put('play');
    expect(await state()).toBe('PLAYING');
    await client().put('pause');
    await client().put('next', { playIndex: 1, forcePlay: false });
    expect(await state()).toBe('PLAYING');
  });

  it('with no current track the current id is 0', async () => {
    const { client } = desktop();
    const info = (await client().get('info')) as { playlist: { currentId: unknown } };
    expect(info.playlist.currentId).toBe(0);
  });

  it('enqueue with clear and no tracks empties the player and the stored copy', async () => {
    const { native, storage, client } = desktop();
    await client().put('enqueue', { tracks: [track(1)], clear: true });
    native.calls = [];
    expect(await client().put('enqueue', { tracks: [], clear: true, play: false, currentIndex: 0 })).toEqual({ count: 0, current: undefined });
    expect(native.calls).toEqual([['set_playlist', { tracks: [], index: 0, autoPlay: false }]]);
    expect(storage.readJson('queue.json')).toEqual([]);
  });

  it('refuses names the command layer lacks', async () => {
    const { client } = desktop();
    await expect(client().put('shuffle')).rejects.toThrow('Not supported by Zelvic-Desktop player: shuffle');
    await expect(client().put('toString')).rejects.toThrow('Not supported by Zelvic-Desktop player: toString');
  });
});

describe('mobile client', () => {
  it('sends the same commands to the player plugin, with the address or else the id', async () => {
    const native = fakeNative();
    const client = createMobileModule(native.invoke).init({ storage: memoryJsonStorage() });
    await client.put('enqueue', { tracks: [{ trackId: 't1', href: '' }], clear: true, currentIndex: 0 });
    expect(native.calls[0][0]).toBe('plugin:exoplayer|set_playlist');
    expect((native.calls[0][1]!.tracks as Array<{ url: string }>)[0].url).toBe('t1');
  });
});

describe('command layer over a client that keeps no playlist', () => {
  const avTransport = (): PlayerClient => ({
    isNative: false,
    play: vi.fn(async () => null),
    pause: async () => null,
    stop: async () => null,
    seek: async () => null,
    getVolume: async () => ({ volume: 5 }),
    setVolume: async () => null,
    getTransportInfo: async () => ({ CurrentTransportState: 'STOPPED' }),
    getPositionInfo: async () => ({ RelTime: '0:00:00', TrackDuration: '0:00:00' }),
    getMediaInfo: async () => ({}),
    getPlaylist: async () => []
  });

  it.each(['enqueue', 'next', 'previous', 'jumpTo'])('%s fails', async (name) => {
    const commands = createPlayerCommands({ client: avTransport(), storage: memoryJsonStorage() });
    await expect(commands[name]({ playIndex: 1, tracks: [track(1)] })).rejects.toThrow(NOT_NATIVE);
  });

  it('restoring has nothing to do', async () => {
    const commands = createPlayerCommands({ client: avTransport(), storage: memoryJsonStorage() });
    expect(await commands.restore({ tracks: [track(1)], index: 0 })).toEqual({ restored: false });
  });
});

describe('loadRendererClient', () => {
  it.each([
    [undefined, 'local', 'platform must be defined'],
    ['linux', undefined, 'rendererHref must be defined'],
    ['ios', 'local', 'iOS Unsupported Local Renderer.']
  ])('platform %s and renderer %s: "%s"', async (platform, href, message) => {
    await expect(loadRendererClient(href, platform)).rejects.toThrow(message);
  });

  it.each([
    ['linux', 'local', './desktop'],
    ['android', 'local', './mobile'],
    ['linux', 'http://127.0.0.1:1/d.xml', './renderer']
  ])('platform %s and renderer %s load %s', async (platform, href, path) => {
    const expected = await import(/* @vite-ignore */ path);
    expect((await loadRendererClient(href, platform)).init).toBe(expected.init);
  });
});
