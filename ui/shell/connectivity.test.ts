// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

let online = true;

async function fresh(startOnline: boolean) {
  online = startOnline;
  vi.resetModules();
  return (await import('./connectivity')).connectivity;
}

beforeEach(() => {
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online);
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('connectivity', () => {
  it('cycles the override from the raw state and back', async () => {
    const c = await fresh(true);
    expect([c.override, c.isGlobalOffline]).toEqual([undefined, false]);
    c.cycleOverride();
    expect([c.override, c.isGlobalOffline, c.isRawOffline]).toEqual(['offline', true, false]);
    expect(console.info).toHaveBeenLastCalledWith('CONNECTIVITY OVERRIDE |', 'offline');
    c.cycleOverride();
    expect([c.override, c.isGlobalOffline]).toEqual([undefined, false]);
    expect(console.info).toHaveBeenLastCalledWith('CONNECTIVITY OVERRIDE |', null);
  });

  it('forces online when the network is down', async () => {
    const c = await fresh(false);
    expect(c.isGlobalOffline).toBe(true);
    c.cycleOverride();
    expect([c.override, c.isGlobalOffline, c.isRawOffline]).toEqual(['online', false, true]);
  });

  it('follows the web view going offline and online', async () => {
    const c = await fresh(true);
    const seen: boolean[] = [];
    const stop = c.subscribe((s) => seen.push(s.isGlobalOffline));
    window.dispatchEvent(new Event('offline'));
    expect([c.isRawOffline, c.isRawOnline]).toEqual([true, false]);
    c.override = 'online';
    window.dispatchEvent(new Event('online'));
    stop();
    expect(seen).toEqual([false, true, false, false]);
    expect(get(c)).toMatchObject({ override: 'online', isRawOffline: false, isGlobalOffline: false });
  });
});
