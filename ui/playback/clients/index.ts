// Picks the client module for a renderer and a platform; each module is loaded on first use.
import type { ClientModule } from './types';

export type { ClientModule, CommandClient, PlayerInfo, PlayableTrack } from './types';
export { createPlayerCommands, NOT_NATIVE } from './commands';
export { createNativePlayerClient } from './native';

export const LOCAL_HREF = 'local';

export async function loadRendererClient(rendererHref: string | undefined, platform: string | undefined): Promise<ClientModule> {
  if (!platform) throw new Error('platform must be defined');
  if (!rendererHref) throw new Error('rendererHref must be defined');
  if (rendererHref === LOCAL_HREF) {
    if (platform === 'android') return import('./mobile');
    if (platform === 'ios') throw new Error('iOS Unsupported Local Renderer.');
    return import('./desktop');
  }
  return import('./renderer');
}
