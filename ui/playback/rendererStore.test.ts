import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../database/testSupport';
import { createRendererStore } from './rendererStore.svelte';

vi.stubGlobal('localStorage', new MemoryStorage());

const KITCHEN = { location: 'http://127.0.0.1:49152/desc.xml', friendlyName: 'Kitchen', deviceType: 'urn:av-openhome-org:device:Source:1', server: 'Linux UPnP/1.0', ip: '127.0.0.1' };
const DEN = { ...KITCHEN, location: 'http://127.0.0.2:49152/desc.xml', friendlyName: 'Den' };

const stored = () => JSON.parse(localStorage.getItem('upnp-services') ?? 'null');

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('renderer store', () => {
  it('starts with the local player alone and selected', () => {
    const store = createRendererStore();
    store.loadRenderers();
    expect(store.state).toEqual({ renderers: [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local' }], selectedRendererHref: 'local' });
    expect(store.selectedRenderer()?.friendlyName).toBe('Local player');
  });

  it('adds a renderer once, with an id that depends only on its location', () => {
    const store = createRendererStore();
    store.addRenderer(KITCHEN);
    store.addRenderer(KITCHEN);
    expect(store.state.renderers).toHaveLength(2);
    expect(console.info).toHaveBeenCalledWith('UPNP | Device already added. Ignoring.', { href: KITCHEN.location, friendlyName: 'Kitchen' });
    const again = createRendererStore();
    again.addRenderer(KITCHEN);
    expect(again.state.renderers[1]).toEqual(store.state.renderers[1]);
    expect(store.state.renderers[1]).toEqual({
      id: expect.stringMatching(/^renderer-[0-9a-f]{8}$/),
      ip: '127.0.0.1',
      friendlyName: 'Kitchen',
      deviceType: KITCHEN.deviceType,
      href: KITCHEN.location,
      server: 'Linux UPnP/1.0',
      enabled: true
    });
  });

  it.each([
    ['a renderer without location', (s: ReturnType<typeof createRendererStore>) => s.addRenderer({ friendlyName: 'Ghost' }), 'Device Ghost miss location attribute.'],
    ['an unknown selection', (s: ReturnType<typeof createRendererStore>) => s.selectRenderer({ rendererHref: 'http://x' }), 'UPNP | selectRenderer: unknown href http://x']
  ])('refuses %s and stays as it was', (_, act, message) => {
    const store = createRendererStore();
    expect(() => act(store)).toThrow(message);
    expect(store.state.renderers).toHaveLength(1);
    expect(store.state.selectedRendererHref).toBe('local');
  });

  it('writes once, a second after the last of several changes', () => {
    const store = createRendererStore();
    const write = vi.spyOn(localStorage, 'setItem');
    store.addRenderer(KITCHEN);
    store.selectRenderer({ rendererHref: KITCHEN.location });
    vi.advanceTimersByTime(600);
    store.addRenderer(DEN);
    vi.advanceTimersByTime(999);
    expect(write).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(write).toHaveBeenCalledTimes(1);
    expect(stored().renderers.map((r: { friendlyName: string }) => r.friendlyName)).toEqual(['Local player', 'Kitchen', 'Den']);
    expect(stored().selectedRendererHref).toBe(KITCHEN.location);
  });

  it('a reset leaves the local player alone and selected', () => {
    const store = createRendererStore();
    store.addRenderer(KITCHEN);
    store.selectRenderer({ rendererHref: KITCHEN.location });
    store.resetRenderers();
    vi.runAllTimers();
    expect(stored()).toEqual({ renderers: [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local' }], selectedRendererHref: 'local' });
  });

  it.each([
    ['a stored list and selection replace the defaults', { renderers: [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local' }, { id: 'r', friendlyName: 'Den', href: DEN.location }], selectedRendererHref: DEN.location }, 2, DEN.location],
    ['a selection naming no listed renderer falls back to the local player', { renderers: [{ id: 'local-renderer', friendlyName: 'Local player', href: 'local' }], selectedRendererHref: KITCHEN.location }, 1, 'local'],
    ['an empty selection and a missing list keep the defaults', { selectedRendererHref: '' }, 1, 'local'],
    ['a stored list without the local player gets it back first', { renderers: [{ id: 'r', friendlyName: 'Den', href: DEN.location }], selectedRendererHref: DEN.location }, 2, DEN.location]
  ])('%s', (_, value, count, selected) => {
    localStorage.setItem('upnp-services', JSON.stringify(value));
    const store = createRendererStore();
    store.loadRenderers();
    expect(store.state.renderers).toHaveLength(count);
    expect(store.state.renderers[0].href).toBe('local');
    expect(store.state.selectedRendererHref).toBe(selected);
  });
});
