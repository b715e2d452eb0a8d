import { afterEach, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import { BaseDirectory, appLocalDataDir, join, resolveDirectory } from './path';

afterEach(removeFakeHost);

it('asks the host, with the base as its number and the parts as a list', async () => {
  const calls = installFakeHost((call) => (call.cmd === 'plugin:path|join' ? '/d/minidlna/db' : '/d'));
  await expect(appLocalDataDir()).resolves.toBe('/d');
  await resolveDirectory(BaseDirectory.AppData, 'minidlna');
  await expect(join('/d', 'minidlna', 'db')).resolves.toBe('/d/minidlna/db');
  expect(calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:path|resolve_directory', { directory: 2 }],
    ['plugin:path|resolve_directory', { directory: 1, path: 'minidlna' }],
    ['plugin:path|join', { paths: ['/d', 'minidlna', 'db'] }]
  ]);
});
