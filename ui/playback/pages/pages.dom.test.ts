import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tracks, type StoreRig } from '../testing/storeRig';

const rig = vi.hoisted(() => ({ current: undefined as unknown as StoreRig, goto: undefined as unknown as (href: string) => void }));

vi.mock('../playerStore.svelte', async (importOriginal) => {
  const module = await importOriginal<typeof import('../playerStore.svelte')>();
  const { createStoreRig } = await import('../testing/storeRig');
  rig.current = createStoreRig(module.createPlayerStore);
  return { ...module, playerStore: rig.current.store };
});
vi.mock('$app/navigation', () => ({ goto: (href: string) => rig.goto(href) }));

const { default: QueuePage } = await import('./QueuePage.svelte');
const { default: HistoryPage } = await import('./HistoryPage.svelte');
const { default: AmplifyDebugPage } = await import('./AmplifyDebugPage.svelte');
const { libraryDb } = await import('../../database/db');
const { addLibrary, clearLibraries } = await import('../../sources/libraries');
const { updateFeature } = await import('../../shell/features');

const store = () => rig.current.store;

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  rig.goto = vi.fn();
  await libraryDb.open();
  await Promise.all(libraryDb.tables.map((t) => t.clear()));
  clearLibraries();
  addLibrary({ libraryId: 'lib', type: 'filesystem', enabled: true, rootPath: '/m', pathAvailable: true });
  updateFeature('playbackHistory', { enabled: true });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('QueuePage', () => {
  it('an empty queue says so', async () => {
    await store().enqueue([], { clear: true });
    const { findByText } = render(QueuePage);
    expect(await findByText('Playlist is empty.')).toBeTruthy();
  });

  it.each([0, 2])('"Enqueue from here" on row %i jumps there', async (row) => {
    await store().playNow(tracks(3));
    const enqueue = vi.spyOn(store(), 'enqueue').mockResolvedValue({ currentIndex: row, playing: true });
    const { findAllByTitle } = render(QueuePage);
    await fireEvent.click((await findAllByTitle('Enqueue from here'))[row]);
    await vi.waitFor(() => expect(enqueue).toHaveBeenCalledWith([], { currentIndex: row, play: true }));
    expect(console.info).toHaveBeenCalledWith('Enqueue from index:', row);
  });

  it('marks the current entry', async () => {
    await store().playNow(tracks(3));
    store().state.currentTrack = 1;
    const { findAllByTitle, container } = render(QueuePage);
    await findAllByTitle('Enqueue from here');
    await tick();
    expect([...container.querySelectorAll('[data-track-id]')].map((row) => row.classList.contains('border-primary'))).toEqual([false, true, false]);
  });
});

describe('HistoryPage', () => {
  it('no rows says so', async () => {
    const { findByText } = render(HistoryPage);
    expect(await findByText('No listening history yet.')).toBeTruthy();
  });

  it('lists the newest rows whose tracks still exist; Play appends the track and jumps to it', async () => {
    const [a, b] = tracks(2);
    await libraryDb.tracks.bulkPut([{ ...a, albumId: 'x', artistId: 'y' }, { ...b, albumId: 'x', artistId: 'y' }] as never);
    await libraryDb.playbackHistory.bulkAdd([
      { trackId: a.trackId, albumId: 'x', timestamp: 1, playbackDuration: 0, playbackPercentage: 0 },
      { trackId: 'deleted', albumId: 'x', timestamp: 2, playbackDuration: 0, playbackPercentage: 0 },
      { trackId: b.trackId, albumId: 'x', timestamp: 3, playbackDuration: 0, playbackPercentage: 0 }
    ]);
    await store().playNow(tracks(3, { title: 'Queued' }));
    const { findAllByTitle, container } = render(HistoryPage);
    const buttons = await findAllByTitle('Play');
    expect([...container.querySelectorAll('[data-track-id]')].map((row) => row.getAttribute('data-track-id'))).toEqual([b.trackId, a.trackId]);
    await fireEvent.click(buttons[1]);
    await vi.waitFor(() => expect(store().state.currentTrack).toBe(3));
    expect(store().queue.map((e) => e.trackId).at(-1)).toBe(a.trackId);
    expect(rig.current.native.current).toBe(3);
  });

  it('goes home while the feature is off', async () => {
    updateFeature('playbackHistory', { enabled: false });
    render(HistoryPage);
    await vi.waitFor(() => expect(rig.goto).toHaveBeenCalledWith('/app'));
  });
});

describe('AmplifyDebugPage', () => {
  function host(settings: { db: number; normalized: number } | string) {
    const calls: Array<[string, unknown]> = [];
    const invokeFn = vi.fn(async (command: string, args?: unknown) => {
      calls.push([command, args]);
      if (command === 'get_amplify_settings') {
        if (typeof settings === 'string') throw settings;
        return settings;
      }
      return null;
    }) as never;
    return { calls, invokeFn };
  }

  it('shows the settings, sends a change 150 ms after the last move, and resets at once', async () => {
    vi.useFakeTimers();
    try {
      const { calls, invokeFn } = host({ db: 2.5, normalized: 0.8 });
      const { findByText, getByLabelText, getByText } = render(AmplifyDebugPage, { invokeFn });
      expect(await findByText('+2.5 dB')).toBeTruthy();
      expect(getByText('amplify_normalized — 0.80')).toBeTruthy();
      expect(getByText('Changes apply on next track load')).toBeTruthy();
      const gain = getByLabelText('dB Gain') as HTMLInputElement;
      for (const value of ['-1', '-2', '-3']) await fireEvent.input(gain, { target: { value } });
      await vi.advanceTimersByTimeAsync(149);
      expect(calls).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls.at(-1)).toEqual(['set_amplify_settings', { db: -3, normalized: 0.8 }]);
      expect(getByText('-3 dB')).toBeTruthy();
      await fireEvent.click(getByText('Reset to defaults'));
      expect(calls.at(-1)).toEqual(['set_amplify_settings', { db: 0, normalized: 1 }]);
      await vi.advanceTimersByTimeAsync(200);
      expect(calls).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('without the settings it shows why and no controls', async () => {
    const { invokeFn } = host('poisoned lock: another task failed inside');
    const { findByRole, queryByLabelText } = render(AmplifyDebugPage, { invokeFn });
    expect((await findByRole('alert')).textContent).toContain('poisoned lock: another task failed inside');
    expect(queryByLabelText('dB Gain')).toBeNull();
  });
});
