// A renderer on the network: OpenHome or AVTransport, by its device type.
import { createRendererClient } from '../../network/upnp';
import { createPlayerCommands } from './commands';
import { localJsonStorage } from './storage';
import type { ClientModule, PlayerClient } from './types';

export const rendererModule: ClientModule = {
  init({ rendererHref = '', storage = localJsonStorage, extraOptions = {} }) {
    const client = createRendererClient({
      address: rendererHref,
      extraOptions,
      deviceType: extraOptions.deviceType as string
    }) as unknown as PlayerClient;
    const commands = createPlayerCommands({ client, storage });
    const run = async (name: string, parameters?: Record<string, unknown>) => commands[name](parameters);
    return { put: run, get: run };
  }
};

export const { init } = rendererModule;
