// Stand-in until the renderer store lands: the local player is the only renderer.
export interface RendererEntry {
  id: string;
  friendlyName: string;
  href: string;
  deviceType?: string;
  ip?: string;
  server?: string;
  enabled?: boolean;
}

const LOCAL_RENDERER: RendererEntry = { id: 'local-renderer', friendlyName: 'Local player', href: 'local' };

export function selectedRenderer(): RendererEntry {
  return LOCAL_RENDERER;
}
