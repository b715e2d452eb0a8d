import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, listen, type HostMessage } from './ipc';

type Dispatch = (message: HostMessage) => void;
const hostDispatch = (message: HostMessage) =>
  (globalThis as unknown as { __zelvic_dispatch: Dispatch }).__zelvic_dispatch(message);

function fakeHost(answer: (message: { key: string; cmd: string; args: unknown }) => Promise<unknown>) {
  const g = globalThis as Record<string, unknown>;
  g.__ZELVIC_IPC__ = { key: 'k1' };
  g.webkit = { messageHandlers: { zelvic: { postMessage: answer } } };
}

afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.__ZELVIC_IPC__;
  delete g.webkit;
});

describe('invoke', () => {
  it('sends key, command and the args as JSON text; channels travel as their marker; the text answer is parsed', async () => {
    const seen: unknown[] = [];
    fakeHost(async (m) => {
      seen.push(m);
      return JSON.stringify({ done: true, text: 'a "quoted"\u2028line' });
    });
    const channel = new Channel();
    await expect(invoke('scan_filesystem', { rootPath: '/m', onEvent: channel, skip: undefined })).resolves.toEqual({
      done: true,
      text: 'a "quoted"\u2028line'
    });
    expect(seen).toEqual([{ key: 'k1', cmd: 'scan_filesystem', args: JSON.stringify({ rootPath: '/m', onEvent: `__CHANNEL__:${channel.id}` }) }]);
  });

  it('rejects with the bare failure text', async () => {
    fakeHost(async () => {
      throw new Error('Command nope not found');
    });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('a null result resolves to null', async () => {
    fakeHost(async () => 'null');
    await expect(invoke('play')).resolves.toBeNull();
  });

  it('refuses without the host', async () => {
    await expect(invoke('get_launch_args')).rejects.toBe('native host unavailable');
  });
});

describe('host messages', () => {
  it('channel messages are handed on in index order', () => {
    const got: unknown[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    for (const index of [1, 0, 3, 2]) hostDispatch({ t: 'channel', id: channel.id, index, message: index * 10 });
    expect(got).toEqual([0, 10, 20, 30]);
  });

  it('events reach every listener in order until unlistened', async () => {
    const order: string[] = [];
    const a = await listen<string>('ssdp-response', (e) => order.push(`a:${e.payload}`));
    await listen<string>('ssdp-response', (e) => order.push(`b:${e.payload}`));
    hostDispatch({ t: 'event', event: 'ssdp-response', payload: 'x' });
    a();
    hostDispatch({ t: 'event', event: 'ssdp-response', payload: 'y' });
    expect(order).toEqual(['a:x', 'b:x', 'b:y']);
  });

  it('a failing listener does not stop the others', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: string[] = [];
    await listen('e2', () => {
      throw new Error('boom');
    });
    await listen<string>('e2', (e) => got.push(e.payload));
    hostDispatch({ t: 'event', event: 'e2', payload: 'z' });
    expect(got).toEqual(['z']);
    spy.mockRestore();
  });
});
