// Page side of the bridge to the native host.
//
// Calls go through the `zelvic` script message handler, which answers each one exactly once.
// Events and channel messages come back through `window.__zelvic_dispatch`, installed here.
// Large binary payloads travel as POST bodies to `/__ipc/<cmd>` on the page's own origin.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type InvokeArgs = Record<string, unknown>;

interface HostGlobals {
  key: string;
}

interface ScriptHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface BridgeWindow {
  __ZELVIC_IPC__?: HostGlobals;
  __zelvic_dispatch?: (message: HostMessage) => void;
  webkit?: { messageHandlers?: { zelvic?: ScriptHandler } };
}

export type HostMessage =
  | { t: 'event'; event: string; payload: unknown }
  | { t: 'channel'; id: number; index: number; message: unknown };

const CHANNEL_PREFIX = '__CHANNEL__:';

let keyOverride: string | undefined;

/** Workers have no injected globals: the page hands them the key. */
export function configureIpc(options: { key: string }): void {
  keyOverride = options.key;
}

function globals(): BridgeWindow {
  return globalThis as unknown as BridgeWindow;
}

export function invokeKey(): string | undefined {
  return keyOverride ?? globals().__ZELVIC_IPC__?.key;
}

export function isHostAvailable(): boolean {
  return invokeKey() !== undefined;
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Calls a native command; rejects with the host's failure text as a bare string. Arguments go
 * as JSON text and the host answers such a call with JSON text: WebKit's conversion of large
 * structured values (a whole play queue) costs far more than parsing the text here.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const handler = globals().webkit?.messageHandlers?.zelvic;
  const key = invokeKey();
  if (!handler || key === undefined) throw 'native host unavailable';
  let reply: unknown;
  try {
    reply = await handler.postMessage({ key, cmd, args: JSON.stringify(args) });
  } catch (error) {
    throw failureText(error);
  }
  return (typeof reply === 'string' ? JSON.parse(reply) : reply) as T;
}

export interface BinaryReply {
  bytes?: Uint8Array;
  json?: unknown;
  /** The answer's headers (for example the whole size of a range read). */
  headers?: Headers;
}

/**
 * Calls a native command over the binary path: `body` (if any) is sent as raw bytes and the
 * answer comes back either as bytes or as JSON, by its content type.
 */
export async function invokeBinary(
  cmd: string,
  args: InvokeArgs = {},
  body?: ArrayBuffer | Uint8Array
): Promise<BinaryReply> {
  const key = invokeKey();
  if (key === undefined) throw 'native host unavailable';
  let payload: ArrayBuffer | undefined;
  if (body instanceof Uint8Array) {
    payload = body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength) as ArrayBuffer;
  } else {
    payload = body;
  }
  let response: Response;
  try {
    response = await fetch(`/__ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers: {
        'Zelvic-Invoke-Key': key,
        'Zelvic-Args': encodeURIComponent(JSON.stringify(args)),
        'Content-Type': 'application/octet-stream'
      },
      body: payload ?? new ArrayBuffer(0)
    });
  } catch (error) {
    throw failureText(error);
  }
  if (!response.ok) throw await response.text();
  const type = response.headers.get('Content-Type') ?? '';
  if (type.startsWith('application/json')) return { json: await response.json(), headers: response.headers };
  return { bytes: new Uint8Array(await response.arrayBuffer()), headers: response.headers };
}

// ---- host-to-page messages ----

type Listener = (payload: unknown) => void;

const eventListeners = new Map<string, Map<number, Listener>>();
const channels = new Map<number, Channel<unknown>>();
let nextId = 1;

function dispatch(message: HostMessage): void {
  if (message.t === 'event') {
    const listeners = eventListeners.get(message.event);
    if (!listeners) return;
    for (const listener of [...listeners.values()]) {
      try {
        listener(message.payload);
      } catch (error) {
        console.error(error);
      }
    }
  } else if (message.t === 'channel') {
    channels.get(message.id)?.deliver(message.index, message.message);
  }
}

/** Installs the dispatcher the host delivers into; idempotent. */
export function installDispatcher(): void {
  globals().__zelvic_dispatch = dispatch;
}

installDispatcher();

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to a host event; listeners run in emit order. */
export async function listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const id = nextId++;
  let listeners = eventListeners.get(event);
  if (!listeners) {
    listeners = new Map();
    eventListeners.set(event, listeners);
  }
  listeners.set(id, (payload) => handler({ event, id, payload: payload as T }));
  return () => unlisten(event, id);
}

export function unlisten(event: string, id: number): void {
  const listeners = eventListeners.get(event);
  listeners?.delete(id);
  if (listeners && listeners.size === 0) eventListeners.delete(event);
}

/** A per-call stream of messages from the host; pass it as an argument of `invoke`. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #next = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.id = nextId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Messages are handed on in index order, whatever order they arrive in. */
  deliver(index: number, message: unknown): void {
    this.#pending.set(index, message as T);
    while (this.#pending.has(this.#next)) {
      const value = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#next++;
      this.onmessage(value);
    }
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
