// A player store over the fake native player, for component tests that mock the store module.
import { MemoryStorage } from '../../database/testSupport';
import { createDesktopModule } from '../clients/desktop';
import type { PlayerStore, Song } from '../playerStore.svelte';
import type { RendererEntry } from '../rendererStore.svelte';
import { fakeNative, type FakeNative } from './fakeNative';

export const LOCAL_RENDERER: RendererEntry = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };
export const REMOTE_RENDERER: RendererEntry = { id: 'renderer-1', friendlyName: 'Kitchen', href: 'http://127.0.0.1:9/d.xml' };

export interface StoreRig {
  native: FakeNative;
  renderer: RendererEntry;
  store: PlayerStore;
}

export function createStoreRig(create: (options: Parameters<typeof import('../playerStore.svelte').createPlayerStore>[0]) => PlayerStore): StoreRig {
  const rig = { native: fakeNative(), renderer: LOCAL_RENDERER } as StoreRig;
  const desktop = createDesktopModule(rig.native.invoke);
  rig.store = create({
    renderers: { selectedRenderer: () => rig.renderer },
    platform: 'linux',
    loadClient: async () => desktop,
    resolveHref: async (song: Song) => ({ ...song, href: `file://${song.sourceRef ?? '/x'}` }),
    deviceId: () => 'linux-abcde',
    storage: new MemoryStorage()
  });
  return rig;
}

export const tracks = (n: number, fields: Partial<Song> = {}): Song[] =>
  Array.from({ length: n }, (_, i) => ({ trackId: `track-${i}`, libraryId: 'lib', sourceRef: `/m/${i}.flac`, title: `Song ${i}`, artist: 'Artist', duration: 200, track: { no: i + 1, of: n }, ...fields }));
