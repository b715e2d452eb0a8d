import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ answer: false, files: new Set<string>(), hold: undefined as Promise<void> | undefined }));

vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => {} }));
vi.mock('../platform/dialog', () => ({ ask: vi.fn(async () => host.answer) }));
vi.mock('../shell/analytics', () => ({ captureError: vi.fn(), captureEvent: vi.fn(async () => {}) }));
vi.mock('../shell/appData', () => ({
  offlineTrackExists: async (trackId: string) => host.files.has(trackId),
  getOfflineTrackHref: async (trackId: string) => `file:///data/tracks/${trackId}`,
  downloadTrackFile: async ({ filename }: { filename: string }) => {
    await host.hold;
    host.files.add(filename);
    return filename;
  },
  removeOfflineTrack: async (trackId: string) => void host.files.delete(trackId)
}));

import { libraryDb } from '../database/db';
import { ask } from '../platform/dialog';
import { captureEvent } from '../shell/analytics';
import OfflineToggle from './OfflineToggle.svelte';
import { downloadQueue, isDownloadQueueBusy } from './downloads.svelte';
import { addLibrary, reloadLibraries } from './libraries';

const tracks = [1, 2].map((n) => ({ trackId: `t${n}`, libraryId: 'server', sourceRef: `${n}.flac`, title: `Track ${n}` }));
const button = () => screen.getByRole('button', { name: 'Toggle Offline' }) as HTMLButtonElement;

async function settle(check: () => void): Promise<void> {
  await vi.waitFor(() => {
    flushSync();
    check();
  });
}

beforeEach(async () => {
  localStorage.clear();
  reloadLibraries();
  host.answer = false;
  host.files.clear();
  host.hold = undefined;
  downloadQueue.length = 0;
  await libraryDb.open();
  await Promise.all(libraryDb.tables.map((t) => t.clear()));
  for (const level of ['debug', 'log', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  addLibrary({ libraryId: 'server', type: 'dlna', enabled: true, ip: '10.0.0.5', lanAvailable: true });
  vi.mocked(ask).mockClear();
  vi.mocked(captureEvent).mockClear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('OfflineToggle', () => {
  it('queues the album on a click, shows its progress while it downloads, then the check mark', async () => {
    let release!: () => void;
    host.hold = new Promise((r) => (release = r));
    render(OfflineToggle, { albumId: 'a1', tracks, isOnline: true });
    await settle(() => expect(button().dataset.state).toBe('no'));
    await fireEvent.click(button());
    expect(captureEvent).toHaveBeenCalledWith('album_download_started', { tracks_count: 2 });
    await settle(() => expect(button().dataset.state).toBe('queue'));
    expect(button().className).toContain('border-warning');

    // The first track lands while the second is held.
    downloadQueue[0].progress = 50;
    await settle(() => expect(button().dataset.state).toBe('active'));
    expect(button().className).toContain('border-info');
    expect(screen.getByRole('progressbar').textContent?.trim()).toBe('50%');
    await fireEvent.click(button());
    expect(downloadQueue).toHaveLength(1);

    release();
    await settle(() => expect(isDownloadQueueBusy()).toBe(false));
    await settle(() => expect(button().dataset.state).toBe('yes'));
    expect(button().querySelector('.text-success')).not.toBeNull();
  });

  it.each([
    ['no', false, true],
    ['yes', false, false],
    ['no', true, false]
  ] as const)('in state %s with the library reachable %s is disabled: %s', async (state, isOnline, disabled) => {
    if (state === 'yes') await libraryDb.downloads.put({ itemId: 'a1', type: 'album', offlineAt: 'x' });
    render(OfflineToggle, { albumId: 'a1', tracks, isOnline });
    await settle(() => expect(button().dataset.state).toBe(state));
    expect(button().disabled).toBe(disabled);
  });

  it.each([
    ['keeps everything when the answer is no', false, ['album:a1', 'track:t1', 'track:t2'], 'yes'],
    ['removes the tracks and the album when it is yes', true, [], 'no']
  ])('asks before removing offline data, and %s', async (_name, answer, left, state) => {
    host.answer = answer;
    host.files.add('t1').add('t2');
    await libraryDb.downloads.bulkPut([
      { itemId: 'a1', type: 'album', offlineAt: 'x' },
      { itemId: 't1', type: 'track', offlineAt: 'x' },
      { itemId: 't2', type: 'track', offlineAt: 'x' }
    ]);
    render(OfflineToggle, { albumId: 'a1', tracks, isOnline: false });
    await settle(() => expect(button().dataset.state).toBe('yes'));
    await fireEvent.click(button());
    expect(ask).toHaveBeenCalledWith('Do you really want to remove offline data?', { title: 'Zelvic', kind: 'warning' });
    await settle(() => expect(button().dataset.state).toBe(state));
    expect((await libraryDb.downloads.toArray()).map((r) => `${r.type}:${r.itemId}`).sort()).toEqual(left);
    expect(host.files.size).toBe(left.length === 0 ? 0 : 2);
  });
});
