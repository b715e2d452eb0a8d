// Whether the program treats the network as there. The override lives in memory only.
import { writable, type Readable } from 'svelte/store';

export type Override = 'online' | 'offline' | undefined;

export interface ConnectivityState {
  override: Override;
  isRawOffline: boolean;
  isRawOnline: boolean;
  isGlobalOffline: boolean;
}

function browserOffline(): boolean {
  return globalThis.navigator?.onLine === false;
}

function stateOf(override: Override, rawOffline: boolean): ConnectivityState {
  return {
    override,
    isRawOffline: rawOffline,
    isRawOnline: !rawOffline,
    isGlobalOffline: override === 'offline' ? true : override === 'online' ? false : rawOffline
  };
}

class Connectivity implements Readable<ConnectivityState> {
  #override: Override;
  #rawOffline = browserOffline();
  readonly #store = writable(stateOf(undefined, this.#rawOffline));

  constructor() {
    globalThis.addEventListener?.('online', () => this.#setRaw(false));
    globalThis.addEventListener?.('offline', () => this.#setRaw(true));
  }

  get override(): Override {
    return this.#override;
  }

  set override(value: Override) {
    this.#override = value;
    this.#publish();
  }

  get isRawOffline(): boolean {
    return this.#rawOffline;
  }

  get isRawOnline(): boolean {
    return !this.#rawOffline;
  }

  get isGlobalOffline(): boolean {
    return stateOf(this.#override, this.#rawOffline).isGlobalOffline;
  }

  /** No override: force the opposite of the raw state. Any override: remove it. */
  cycleOverride(): void {
    this.override = this.#override === undefined ? (this.#rawOffline ? 'online' : 'offline') : undefined;
    console.info('CONNECTIVITY OVERRIDE |', this.#override ?? null);
  }

  subscribe(run: (state: ConnectivityState) => void, invalidate?: () => void): () => void {
    return this.#store.subscribe(run, invalidate);
  }

  #setRaw(offline: boolean): void {
    this.#rawOffline = offline;
    this.#publish();
  }

  #publish(): void {
    this.#store.set(stateOf(this.#override, this.#rawOffline));
  }
}

export const connectivity = new Connectivity();

export function isGlobalOffline(): boolean {
  return connectivity.isGlobalOffline;
}

export function isRawOffline(): boolean {
  return connectivity.isRawOffline;
}
