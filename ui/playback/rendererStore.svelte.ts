// Stand-in for the renderer store until the playback area lands: the list of places music can
// play, the local player first, persisted under "upnp-services".
import { writable, get } from 'svelte/store';
import { generateId } from '../database/ids';
import { STORAGE_KEYS, setStoredJson } from '../shell/storage';

export interface RendererEntry {
  id: string;
  friendlyName: string;
  href: string;
  deviceType?: string;
  ip?: string | null;
  server?: string;
  enabled?: boolean;
}

export interface RendererState {
  renderers: RendererEntry[];
  selectedRendererHref: string;
}

const LOCAL: RendererEntry = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };

export const rendererStore = writable<RendererState>({ renderers: [{ ...LOCAL }], selectedRendererHref: 'local' });

function save(): void {
  setStoredJson(STORAGE_KEYS.upnpServices, get(rendererStore));
}

export function resetRenderers(): void {
  rendererStore.set({ renderers: [{ ...LOCAL }], selectedRendererHref: 'local' });
  save();
}

export function addRenderer({ location, friendlyName, deviceType, server, ip }: { location?: string; friendlyName?: string; deviceType?: string; server?: string; ip?: string | null }): void {
  if (!location) throw new Error(`Device ${friendlyName} miss location attribute.`);
  const state = get(rendererStore);
  if (state.renderers.some((r) => r.href === location)) {
    console.log('UPNP | Device already added. Ignoring.', { href: location, friendlyName });
    return;
  }
  const id = generateId(location, 'renderer');
  console.log('UPNP | Add Renderer |', { id, deviceType, friendlyName });
  rendererStore.set({ ...state, renderers: [...state.renderers, { id, ip, friendlyName: friendlyName ?? '', deviceType, href: location, server, enabled: true }] });
  save();
}
