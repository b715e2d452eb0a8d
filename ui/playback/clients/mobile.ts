// The mobile edition's player plugin; it takes the native player's command names.
import { invoke } from '../../platform/ipc';
import { createNativeModule } from './module';
import { createNativePlayerClient, type InvokeFn } from './native';
import type { ClientModule, PlayableTrack } from './types';

export const MOBILE_PLAYER = 'Zelvic-Android';

export const mobileTrackItem = (track: PlayableTrack) => ({
  url: track.href || track.trackId,
  id: track.trackId,
  title: track.title ?? '',
  artist: track.artist ?? '',
  album: track.album ?? '',
  artwork: track.albumArt ?? ''
});

export function createMobileModule(invokeFn: InvokeFn): ClientModule {
  const plugin: InvokeFn = (command, args) => invokeFn(`plugin:exoplayer|${command}`, args);
  return createNativeModule(createNativePlayerClient({ name: MOBILE_PLAYER, invokeFn: plugin, transformTrack: mobileTrackItem }), MOBILE_PLAYER);
}

export const { init } = createMobileModule(invoke as InvokeFn);
