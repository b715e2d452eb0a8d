// Stand-in until the playback area lands: the renderer list with the local player alone.
export interface Renderer {
  id: string;
  friendlyName: string;
  href: string;
  ip?: string;
  deviceType?: string;
  server?: string;
  enabled?: boolean;
}

const LOCAL_RENDERER: Renderer = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };

export const rendererStore = $state<{ renderers: Renderer[]; selectedRendererHref: string }>({
  renderers: [LOCAL_RENDERER],
  selectedRendererHref: LOCAL_RENDERER.href
});

export function selectedRenderer(): Renderer | undefined {
  return rendererStore.renderers.find((renderer) => renderer.href === rendererStore.selectedRendererHref);
}

export function loadRenderers(): void {}

export function selectRenderer({ rendererHref }: { rendererHref: string }): void {
  if (!rendererStore.renderers.some((renderer) => renderer.href === rendererHref)) {
    throw new Error(`UPNP | selectRenderer: unknown href ${rendererHref}`);
  }
  rendererStore.selectedRendererHref = rendererHref;
}

export function addRenderer(renderer: Renderer): void {
  rendererStore.renderers.push(renderer);
}

export function resetRenderers(): void {
  rendererStore.renderers = [LOCAL_RENDERER];
  rendererStore.selectedRendererHref = LOCAL_RENDERER.href;
}
