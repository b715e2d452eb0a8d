import { afterEach, expect, it } from 'vitest';
import { ask, message, open } from './dialog';
import { installFakeHost, removeFakeHost } from './fakeHost';

afterEach(removeFakeHost);

it('asks Yes/No, shows a message and picks a folder', async () => {
  const calls = installFakeHost((call) => (call.args.buttons === 'YesNo' ? true : call.cmd === 'plugin:dialog|open' ? '/m' : true));
  await expect(ask('Are you sure?', { title: 'Zelvic', kind: 'warning' })).resolves.toBe(true);
  await expect(message('Done.', 'Zelvic')).resolves.toBeUndefined();
  await expect(open({ directory: true, title: 'Select Music Folder' })).resolves.toBe('/m');
  expect(calls.map((c) => c.args)).toEqual([
    { message: 'Are you sure?', title: 'Zelvic', kind: 'warning', buttons: 'YesNo' },
    { message: 'Done.', title: 'Zelvic', buttons: 'Ok' },
    { directory: true, title: 'Select Music Folder' }
  ]);
});
