// A client module over a native player: each command name runs the command layer's operation.
import { createPlayerCommands } from './commands';
import type { NativeClientFactory } from './native';
import { localJsonStorage } from './storage';
import type { ClientModule } from './types';

export function createNativeModule(factory: NativeClientFactory, playerName: string): ClientModule {
  return {
    init({ extraOptions = {}, storage = localJsonStorage } = {}) {
      const commands = createPlayerCommands({ client: factory.create(extraOptions), storage });
      const run = async (name: string, parameters?: Record<string, unknown>) => {
        if (!Object.hasOwn(commands, name)) throw new Error(`Not supported by ${playerName} player: ${name}`);
        return commands[name](parameters);
      };
      return { put: run, get: run };
    }
  };
}
