// @vitest-environment happy-dom
import 'fake-indexeddb/auto';
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb } from '../../database/db';
import { liveDownloadedFlag } from './liveDownloadedFlag.svelte';

async function settle(check: () => void): Promise<void> {
  await vi.waitFor(() => {
    flushSync();
    check();
  });
}

beforeEach(async () => {
  await libraryDb.open();
  await libraryDb.downloads.clear();
});

describe('liveDownloadedFlag', () => {
  it('follows the download record of the current id', async () => {
    await libraryDb.downloads.put({ itemId: 'a1', type: 'album', offlineAt: 'x' });
    const id = $state({ value: 'a1' });
    let flag!: { current: boolean | undefined };
    const stop = $effect.root(() => {
      flag = liveDownloadedFlag(() => id.value, 'album');
    });
    expect(flag.current).toBeUndefined();
    await settle(() => expect(flag.current).toBe(true));
    await libraryDb.downloads.delete('a1');
    await settle(() => expect(flag.current).toBe(false));
    await libraryDb.downloads.put({ itemId: 'a2', type: 'album', offlineAt: 'x' });
    id.value = 'a2';
    await settle(() => expect(flag.current).toBe(true));
    stop();
  });
});
