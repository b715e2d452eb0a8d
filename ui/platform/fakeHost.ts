// A stand-in for the native host in unit tests of the platform wrappers: it answers the message
// handler and the binary path (fetch to /__ipc/<cmd>) with one function, records every call, and
// can deliver channel messages. An answer that throws is the host's failure text.
import { vi } from 'vitest';
import type { HostMessage } from './ipc';

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
  body?: Uint8Array;
}

export type HostAnswer = (call: HostCall) => unknown;

export function installFakeHost(answer: HostAnswer): HostCall[] {
  const calls: HostCall[] = [];
  const g = globalThis as Record<string, unknown>;
  g.__ZELVIC_IPC__ = { key: 'k' };
  g.webkit = {
    messageHandlers: {
      zelvic: {
        // Arguments as JSON text are answered with JSON text, as the host does.
        postMessage: async (m: { cmd: string; args: Record<string, unknown> | string }) => {
          const asText = typeof m.args === 'string';
          const call = { cmd: m.cmd, args: typeof m.args === 'string' ? JSON.parse(m.args) : m.args };
          calls.push(call);
          let value: unknown;
          try {
            value = await answer(call);
          } catch (text) {
            throw new Error(String(text));
          }
          return asText ? JSON.stringify(value ?? null) : value;
        }
      }
    }
  };
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const call: HostCall = {
      cmd: decodeURIComponent(url.replace('/__ipc/', '')),
      args: JSON.parse(decodeURIComponent(headers['Zelvic-Args'])),
      body: new Uint8Array(init.body as ArrayBuffer)
    };
    calls.push(call);
    try {
      const value = await answer(call);
      if (value instanceof Response) return value;
      if (value instanceof Uint8Array)
        return new Response(value as Uint8Array<ArrayBuffer>, { headers: { 'Content-Type': 'application/octet-stream' } });
      return new Response(JSON.stringify(value ?? null), { headers: { 'Content-Type': 'application/json' } });
    } catch (text) {
      return new Response(String(text), { status: 400, headers: { 'Content-Type': 'text/plain' } });
    }
  });
  return calls;
}

export function removeFakeHost(): void {
  const g = globalThis as Record<string, unknown>;
  delete g.__ZELVIC_IPC__;
  delete g.webkit;
  vi.unstubAllGlobals();
}

/** The host's delivery of one message on a call's channel (the marker sent as an argument). */
export function sendOnChannel(marker: unknown, index: number, message: unknown): void {
  const id = Number(String(marker).replace('__CHANNEL__:', ''));
  const dispatch = (globalThis as unknown as { __zelvic_dispatch: (m: HostMessage) => void }).__zelvic_dispatch;
  dispatch({ t: 'channel', id, index, message });
}
