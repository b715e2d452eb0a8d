// The media-server configuration and its start against a fake host: what is written where, what
// is refused before anything is written, and how an early end of the server is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, sendOnChannel, type HostCall } from '../platform/fakeHost';
import { buildMediaServerConfig, endReason, isErrorStatus, mediaFolderProblem, mergeFolders, startServerWithStatus } from './mediaServerSetup';

const DATA = '/home/u/.local/share/music.zelvic';
const CONF = `${DATA}/minidlna/minidlna.conf`;

describe('buildMediaServerConfig', () => {
  it('writes one setting a line, the folders last, without a final line break', () => {
    const text = buildMediaServerConfig({ dbDir: '/d/db', logDir: '/d/logs', folders: ['/m/a', '/m/b b', '/m/c'] });
    expect(text.split('\n')).toEqual([
      'friendly_name=Zelvic Music',
      'port=8200',
      'inotify=yes',
      'notify_interval=60',
      'db_dir=/d/db',
      'log_dir=/d/logs',
      'presentation_url=http://127.0.0.1:8200/',
      'media_dir=A,/m/a',
      'media_dir=A,/m/b b',
      'media_dir=A,/m/c'
    ]);
    expect(text.endsWith('\n')).toBe(false);
  });

  it.each([
    ['/m/a\nport=1', 'control character'],
    ['/m/a\rb', 'control character'],
    ['/m/\u0000x', 'control character'],
    ['music', 'not absolute'],
    ['', 'not absolute']
  ])('refuses %j (%s), so no line of its own reaches the file', (folder, why) => {
    expect(mediaFolderProblem(folder)).toContain(why);
    expect(() => buildMediaServerConfig({ dbDir: '/d/db', logDir: '/d/logs', folders: [folder] })).toThrow(why);
  });

  it('refuses a data folder with a line break too', () => {
    expect(() => buildMediaServerConfig({ dbDir: '/d\n/db', logDir: '/d/logs', folders: ['/m'] })).toThrow('control character');
  });
});

describe('the folder list', () => {
  it.each<[string[], string | string[] | null, string[]]>([
    [['/a'], null, ['/a']],
    [[], '/a', ['/a']],
    [['/a', '/b'], ['/b', '/c', '/c'], ['/a', '/b', '/c']]
  ])('%j with the pick %j becomes %j', (current, picked, expected) => {
    expect(mergeFolders(current, picked)).toEqual(expected);
  });

  it.each<[string[], string]>([
    [['No MAC address found.  Falling back to generic UUID.', 'minidlna.c:1032: fatal: MiniDLNA is already running. EXITING.'], 'minidlna.c:1032: fatal: MiniDLNA is already running. EXITING.'],
    [['Starting', 'Bye'], 'Bye'],
    [[], '']
  ])('the reason of an early end of %j is %j', (lines, reason) => {
    expect(endReason(lines)).toBe(reason);
  });

  it.each([
    ['Error starting server: x', true],
    ['ERROR', true],
    ['Server started successfully!', false],
    ['Configuring MiniDLNA...', false]
  ])('status %j is an error: %s', (status, error) => {
    expect(isErrorStatus(status)).toBe(error);
  });
});

describe('starting the server', () => {
  let existing: Set<string>;
  let spawnAnswer: (call: HostCall) => unknown;
  let calls: HostCall[];
  const statuses: string[] = [];
  const start = (folders: string[], graceMs = 0) => startServerWithStatus(folders, (s) => statuses.push(s), { graceMs });

  beforeEach(() => {
    statuses.length = 0;
    existing = new Set(['/m/a', '/m/b']);
    spawnAnswer = () => 4242;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    calls = installFakeHost((call) => {
      switch (call.cmd) {
        case 'plugin:path|resolve_directory':
          return DATA;
        case 'plugin:path|join':
          return (call.args.paths as string[]).join('/');
        case 'plugin:fs|exists':
          return existing.has(call.args.path as string);
        case 'plugin:shell|spawn':
          return spawnAnswer(call);
        default:
          return null;
      }
    });
  });
  afterEach(() => {
    removeFakeHost();
    vi.restoreAllMocks();
  });

  const written = () => calls.filter((c) => c.cmd === 'plugin:fs|write_text_file').map((c) => [c.args.path, new TextDecoder().decode(c.body)]);

  it('makes the folders, writes the configuration and launches exactly the granted form', async () => {
    await start(['/m/a', '/m/b']);
    expect(statuses).toEqual(['Configuring MiniDLNA...', 'Server started successfully!']);
    expect(calls.filter((c) => c.cmd === 'plugin:fs|mkdir').map((c) => [c.args.path, c.args.recursive])).toEqual([
      [`${DATA}/minidlna/db`, true],
      [`${DATA}/minidlna/logs`, true]
    ]);
    expect(written()).toEqual([[CONF, expect.stringMatching(/^friendly_name=Zelvic Music\n[^]*\nmedia_dir=A,\/m\/a\nmedia_dir=A,\/m\/b$/)]]);
    const spawn = calls.find((c) => c.cmd === 'plugin:shell|spawn')!;
    expect(spawn.args).toMatchObject({ program: 'binaries/minidlnad', sidecar: true, args: ['-f', CONF, '-S'] });
  });

  it('refuses a folder that is not there before writing anything', async () => {
    await start(['/m/a', '/m/gone']);
    expect(statuses.at(-1)).toBe('Error starting server: Folder not found: /m/gone');
    expect(written()).toEqual([]);
    expect(calls.some((c) => c.cmd === 'plugin:shell|spawn')).toBe(false);
  });

  it('shows the launcher refusal', async () => {
    spawnAnswer = () => {
      throw 'sidecar binaries/minidlnad is not configured';
    };
    await start(['/m/a']);
    expect(statuses.at(-1)).toBe('Error starting server: sidecar binaries/minidlnad is not configured');
  });

  it('a server that ends during the grace period is a failure with what it printed', async () => {
    spawnAnswer = (call) => {
      sendOnChannel(call.args.onEvent, 0, { event: 'Stderr', payload: 'minidlna.c:1120: error: Failed to open socket for HTTP: Address in use' });
      sendOnChannel(call.args.onEvent, 1, { event: 'Terminated', payload: { code: 1, signal: null } });
      return 77;
    };
    await start(['/m/a'], 60000);
    expect(statuses.at(-1)).toBe('Error starting server: minidlna.c:1120: error: Failed to open socket for HTTP: Address in use (ended with code 1)');
    expect(isErrorStatus(statuses.at(-1)!)).toBe(true);
  });

  it('does nothing without a folder', async () => {
    await start([]);
    expect(statuses).toEqual([]);
    expect(calls).toEqual([]);
  });
});
