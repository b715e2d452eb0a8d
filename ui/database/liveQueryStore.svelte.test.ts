// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb } from './db';
import { liveQueryStore } from './liveQueryStore.svelte';

beforeEach(async () => {
  await libraryDb.open();
  await libraryDb.albums.clear();
});
afterEach(() => vi.restoreAllMocks());

async function settle(check: () => void): Promise<void> {
  await vi.waitFor(() => {
    flushSync();
    check();
  });
}

describe('liveQueryStore', () => {
  it('follows the tables its query read', async () => {
    let state!: { current: unknown; isLoading: boolean; error: unknown };
    const stop = $effect.root(() => {
      state = liveQueryStore(() => libraryDb.albums.count());
    });
    expect(state).toMatchObject({ current: undefined, isLoading: true, error: undefined });
    await settle(() => expect(state).toMatchObject({ current: 0, isLoading: false }));
    await libraryDb.albums.add({ albumId: 'a1' });
    await settle(() => expect(state.current).toBe(1));
    stop();
  });

  it('keeps loading on an unset answer, reports a failure and clears it when started afresh', async () => {
    let fail = false;
    let attempt = $state(0);
    let state!: { current: unknown; isLoading: boolean; error: unknown };
    const stop = $effect.root(() => {
      state = liveQueryStore(
        async () => {
          if (fail) throw new Error('query broke');
          return libraryDb.albums.get('missing');
        },
        () => attempt
      );
    });
    await settle(() => expect(state.isLoading).toBe(true));
    fail = true;
    await libraryDb.albums.add({ albumId: 'other' });
    await settle(() => expect(state).toMatchObject({ isLoading: false, error: new Error('query broke') }));
    fail = false;
    await libraryDb.albums.add({ albumId: 'missing', title: 'Found' });
    attempt++;
    await settle(() => expect(state).toMatchObject({ isLoading: false, error: undefined, current: { title: 'Found' } }));
    stop();
  });

  it('starts afresh when a dependency changes and stops with its owner', async () => {
    let albumId = $state('a1');
    await libraryDb.albums.bulkAdd([{ albumId: 'a1', title: 'One' }, { albumId: 'a2', title: 'Two' }]);
    let state!: { current: { title?: string } | undefined };
    let runs = 0;
    const stop = $effect.root(() => {
      state = liveQueryStore(
        () => {
          runs++;
          return libraryDb.albums.get(albumId);
        },
        () => albumId
      );
    });
    await settle(() => expect(state.current?.title).toBe('One'));
    albumId = 'a2';
    await settle(() => expect(state.current?.title).toBe('Two'));
    stop();
    const before = runs;
    await libraryDb.albums.update('a2', { title: 'Changed' });
    await new Promise((r) => setTimeout(r, 50));
    expect(runs).toBe(before);
    expect(state.current?.title).toBe('Two');
  });
});
