import { afterEach, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import { openPath, openUrl } from './opener';
import { getCurrentWindow } from './window';

afterEach(removeFakeHost);

it('window and opener calls name their target', async () => {
  const calls = installFakeHost(() => null);
  const window = getCurrentWindow();
  await window.hide();
  await window.close();
  await openUrl(new URL('https://zelvic.music/help'));
  await openPath('/data/exports');
  expect(calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:window|hide', { label: 'main' }],
    ['plugin:window|close', { label: 'main' }],
    ['plugin:opener|open_url', { url: 'https://zelvic.music/help' }],
    ['plugin:opener|open_path', { path: '/data/exports' }]
  ]);
});
