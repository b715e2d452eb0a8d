import { afterEach, expect, it } from 'vitest';
import { emit, once } from './event';
import { installFakeHost, removeFakeHost } from './fakeHost';
import type { HostMessage } from './ipc';

afterEach(removeFakeHost);

const deliver = (event: string, payload: unknown) =>
  (globalThis as unknown as { __zelvic_dispatch: (m: HostMessage) => void }).__zelvic_dispatch({ t: 'event', event, payload });

it('once hears the first event only; emit goes through the host', async () => {
  const calls = installFakeHost(() => 1);
  const heard: unknown[] = [];
  await once<string[]>('deep-link://new-url', (m) => heard.push(m.payload));
  deliver('deep-link://new-url', ['zelvic://import?src=a']);
  deliver('deep-link://new-url', ['zelvic://import?src=b']);
  expect(heard).toEqual([['zelvic://import?src=a']]);
  await emit('settings-changed', { theme: 'dark' });
  expect(calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:event|listen', { event: 'deep-link://new-url' }],
    ['plugin:event|emit', { event: 'settings-changed', payload: { theme: 'dark' } }]
  ]);
});
