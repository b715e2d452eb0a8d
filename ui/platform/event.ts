// Events between the page and the host. Listeners live in the page; the host checks the names
// and delivers what is emitted to every window.
import { listen as listenLocal, unlisten as unlistenLocal, type EventMessage, type UnlistenFn } from './ipc';
import { invoke } from './ipc';

export type { EventMessage, UnlistenFn };

export async function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  await invoke('plugin:event|listen', { event });
  return listenLocal(event, handler);
}

/** Like `listen`, for the first event only. */
export async function once<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  let stop: UnlistenFn | undefined;
  let done = false;
  stop = await listen<T>(event, (message) => {
    if (done) return;
    done = true;
    stop?.();
    handler(message);
  });
  return stop;
}

export function unlisten(event: string, id: number): void {
  unlistenLocal(event, id);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload });
}
