// The AVTransport client against a real renderer: gmediarender fetching generated tracks from loopback.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startGmediarender, type Gmediarender } from './testing/gmediarender';
import { makeFlac, serveFiles, tempDir, waitFor } from './testing/rig';

vi.mock('../../platform/http', async () => ({ fetch: (await import('./testing/fetch')).loopbackFetch }));

import type { AvTransportClient } from './avTransport';
import { DEVICE_TYPES } from './constants';
import { createDeviceClient } from './deviceClient';
import { createRendererClient } from './renderer';

let renderer: Gmediarender;
let files: Awaited<ReturnType<typeof serveFiles>>;
let media: ReturnType<typeof tempDir>;
let client: AvTransportClient;

const options = { contentType: 'audio/flac', dlnaFeatures: 'DLNA.ORG_OP=01;DLNA.ORG_CI=0', device: 'desk-42', player: 'Zelvic-UPnP' };
const first = { title: 'First & "best"', artist: 'A <1>', album: 'B' };
const second = { title: 'Second', artist: 'A', album: 'B' };

beforeAll(async () => {
  media = tempDir('tracks');
  await Promise.all([
    makeFlac(join(media.path, 'first.flac'), { ...first, track: 1, seconds: 60 }),
    makeFlac(join(media.path, 'second.flac'), { ...second, track: 2, seconds: 60 })
  ]);
  files = await serveFiles(media.path);
  renderer = await startGmediarender();
  client = createRendererClient({ address: renderer.url, deviceType: DEVICE_TYPES.avTransportRenderer }) as AvTransportClient;
}, 60000);

afterAll(async () => {
  await renderer?.stop();
  await files?.close();
  media?.remove();
});

const state = async () => (await client.getTransportInfo()).CurrentTransportState;

describe('gmediarender', () => {
  it('describes itself as a renderer with the three services', async () => {
    const description = await createDeviceClient({ url: renderer.url }).getDeviceDescription();
    expect(description.deviceType).toBe(DEVICE_TYPES.avTransportRenderer);
    expect(Object.keys(description.services).sort()).toEqual(
      ['AVTransport', 'ConnectionManager', 'RenderingControl'].map((s) => `urn:upnp-org:serviceId:${s}`)
    );
    expect((await client.getSupportedProtocols()).map((p) => p.contentFormat)).toContain('audio/x-flac');
  });

  it('loads and plays a track whose position then moves', async () => {
    await client.load(files.url('first.flac'), first, { ...options, autoplay: true });
    await waitFor('playing', async () => (await state()) === 'PLAYING', { log: renderer.device.output });
    await waitFor('position moving', async () => (await client.getPosition()) >= 1, { log: renderer.device.output });
    const info = await client.getMediaInfo();
    expect(info).toMatchObject({ CurrentURI: files.url('first.flac'), current: { title: first.title, artist: first.artist, device: 'desk-42' } });
    expect((await client.getPositionInfo()).TrackDuration).toMatch(/^0?0:01:00/);
  });

  it('takes the next track beside the current one', async () => {
    await client.loadNext(files.url('second.flac'), second, options);
    const info = await client.getMediaInfo();
    expect(info).toMatchObject({ NextURI: files.url('second.flac'), next: { title: 'Second', href: files.url('second.flac') } });
    expect((await client.getPlaylist()).map((item) => item.title)).toEqual([first.title, 'Second']);
  });

  it('pauses, plays, seeks and stops', async () => {
    await client.pause();
    await waitFor('paused', async () => (await state()) === 'PAUSED_PLAYBACK', { log: renderer.device.output });
    await client.play();
    await waitFor('playing again', async () => (await state()) === 'PLAYING', { log: renderer.device.output });
    await client.seek(42);
    await waitFor('at the seek target', async () => (await client.getPosition()) >= 42, { log: renderer.device.output });
    await client.stop();
    await waitFor('stopped', async () => (await state()) === 'STOPPED', { log: renderer.device.output });
  });

  it('sets and reads the volume', async () => {
    await client.setVolume(35);
    await expect(client.getVolume()).resolves.toEqual({ volume: 35 });
    await client.setVolume(80);
    await expect(client.getVolume()).resolves.toEqual({ volume: 80 });
  });

  it('an action the renderer lacks fails before sending; a refused one arrives as its AVTransport error', async () => {
    await expect(client.next()).rejects.toMatchObject({ code: 'ENOACTION' });
    const fresh = await startGmediarender();
    try {
      const empty = createRendererClient({ address: fresh.url, deviceType: DEVICE_TYPES.avTransportRenderer });
      // Nothing loaded yet: there is nothing to play.
      await expect(empty.play()).rejects.toMatchObject({ code: 'AVT_501', message: expect.stringMatching(/^AVTransportError: 501 - Action Failed - /) });
    } finally {
      await fresh.stop();
    }
  });
});
