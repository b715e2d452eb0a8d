import { beforeEach, describe, expect, it, vi } from 'vitest';

async function fresh() {
  vi.resetModules();
  const { startSearchIndex } = await import('./searchIndex');
  const { searchState } = await import('./searchState.svelte');
  return { startSearchIndex, searchState };
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

describe('startSearchIndex', () => {
  it('rebuilds once however often the layout loads, and opens the box when done', async () => {
    const { startSearchIndex, searchState } = await fresh();
    const rebuild = vi.fn(async () => {});
    for (let i = 0; i < 3; i++) startSearchIndex(rebuild);
    expect(rebuild).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(searchState.ready).toBe(true));
  });

  it('keeps the box shut after a failed rebuild', async () => {
    const { startSearchIndex, searchState } = await fresh();
    startSearchIndex(async () => Promise.reject(new Error('no index')));
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalled());
    expect(searchState.ready).toBe(false);
  });
});
