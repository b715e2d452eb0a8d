// This computer's player, driven through the host's native commands.
import { invoke } from '../../platform/ipc';
import { formatHms } from '../../shell/values';
import { createNativeModule } from './module';
import { createNativePlayerClient, desktopTrackItem, type InvokeFn, type NativePosition } from './native';
import type { ClientModule } from './types';

export const DESKTOP_PLAYER = 'Zelvic-Desktop';

export function createDesktopModule(invokeFn: InvokeFn): ClientModule {
  const factory = createNativePlayerClient({
    name: DESKTOP_PLAYER,
    invokeFn,
    transformTrack: desktopTrackItem,
    transformVolume: (volume) => ({ volume: Math.round(volume) }),
    transformPosition: ({ position, duration }: NativePosition) => ({
      RelTime: formatHms(position ?? 0),
      TrackDuration: formatHms(duration ?? 0)
    })
  });
  return createNativeModule(factory, DESKTOP_PLAYER);
}

export const { init } = createDesktopModule(invoke as InvokeFn);
