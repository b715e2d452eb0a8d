// The places music can play: this computer's player and the renderers found on the network.
import { generateId } from '../database/ids';
import { STORAGE_KEYS, getStoredJson, setStoredJson } from '../shell/storage';
import { debounce } from './throttle';

export { debounce } from './throttle';

export const LOCAL_RENDERER_HREF = 'local';
const SAVE_DELAY_MS = 1000;

export interface RendererEntry {
  id: string;
  friendlyName: string;
  href: string;
  deviceType?: string;
  ip?: string;
  server?: string;
  enabled?: boolean;
}

export interface RendererState {
  renderers: RendererEntry[];
  selectedRendererHref: string;
}

export interface DiscoveredRenderer {
  location?: string;
  friendlyName?: string;
  deviceType?: string;
  server?: string;
  ip?: string;
}

export const localRenderer = (): RendererEntry => ({ id: 'local-renderer', friendlyName: 'Local player', href: LOCAL_RENDERER_HREF });

export function createRendererStore() {
  const state = $state<RendererState>({ renderers: [localRenderer()], selectedRendererHref: LOCAL_RENDERER_HREF });

  const saveRenderers = debounce(() => {
    setStoredJson(STORAGE_KEYS.upnpServices, $state.snapshot(state));
  }, SAVE_DELAY_MS);

  function find(href: string): RendererEntry | undefined {
    return state.renderers.find((r) => r.href === href);
  }

  return {
    state,
    saveRenderers,

    loadRenderers() {
      const stored = getStoredJson<Partial<RendererState>>(STORAGE_KEYS.upnpServices);
      if (Array.isArray(stored?.renderers)) {
        const list = stored.renderers.filter((r) => typeof r?.href === 'string');
        state.renderers = list.some((r) => r.href === LOCAL_RENDERER_HREF) ? list : [localRenderer(), ...list];
      }
      if (typeof stored?.selectedRendererHref === 'string' && stored.selectedRendererHref !== '') {
        state.selectedRendererHref = stored.selectedRendererHref;
      }
      // A selection left from a renderer that is no longer listed would send every command nowhere.
      if (!find(state.selectedRendererHref)) state.selectedRendererHref = LOCAL_RENDERER_HREF;
    },

    resetRenderers() {
      state.renderers = [localRenderer()];
      state.selectedRendererHref = LOCAL_RENDERER_HREF;
      saveRenderers();
    },

    addRenderer({ location, friendlyName, deviceType, server, ip }: DiscoveredRenderer) {
      if (!location) throw new Error(`Device ${friendlyName} miss location attribute.`);
      if (find(location)) {
        console.info('UPNP | Device already added. Ignoring.', { href: location, friendlyName });
        return;
      }
      const id = generateId(location, 'renderer');
      console.info('UPNP | Add Renderer |', { id, deviceType, friendlyName });
      state.renderers = [...state.renderers, { id, ip, friendlyName: friendlyName ?? '', deviceType, href: location, server, enabled: true }];
      saveRenderers();
    },

    selectRenderer({ rendererHref }: { rendererHref: string }) {
      const entry = find(rendererHref);
      if (!entry) throw new Error(`UPNP | selectRenderer: unknown href ${rendererHref}`);
      console.info('UPNP | SELECT RENDERER', { ...$state.snapshot(entry) });
      state.selectedRendererHref = rendererHref;
      saveRenderers();
    },

    selectedRenderer(): RendererEntry | undefined {
      return find(state.selectedRendererHref);
    }
  };
}

export type RendererStore = ReturnType<typeof createRendererStore>;

const store = createRendererStore();

/** The observable record {renderers, selectedRendererHref}. */
export const rendererStore = store.state;
export const { loadRenderers, saveRenderers, resetRenderers, addRenderer, selectRenderer, selectedRenderer } = store;
export const renderers: RendererStore = store;
