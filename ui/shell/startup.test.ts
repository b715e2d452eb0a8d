// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => [] as string[]);
const analytics = vi.hoisted(() => ({
  identifyDevice: vi.fn((id: string) => void calls.push(`identify ${id === undefined ? '' : 'device'}`)),
  registerSuperProperties: vi.fn(() => void calls.push('super properties')),
  captureEvent: vi.fn(async (name: string) => void calls.push(`event ${name}`)),
  captureError: vi.fn()
}));
vi.mock('./analytics', () => analytics);
const forwardConsoleToLog = vi.hoisted(() => vi.fn(async () => void calls.push('forward console')));
vi.mock('./consoleLog', () => ({ forwardConsoleToLog }));
const invoke = vi.hoisted(() => vi.fn());
vi.mock('../platform/ipc', () => ({ invoke }));

import { askAssistant } from './assistant';
import { shortcutHandler } from './desktop';
import { handleLaunchArgs, reportRouteError, runStartup, type StartupServices } from './startup';

function services(overrides: Partial<StartupServices> = {}, folders: { rootPath?: string }[] = []): StartupServices {
  const step = (name: string) => vi.fn(async () => void calls.push(name));
  return {
    currentWindow: () => ({ hide: step('hide'), close: step('close') }),
    initAppDataDirs: step('app data dirs'),
    listLibraries: vi.fn(() => (calls.push('list libraries'), folders)),
    allowFolder: vi.fn(async ({ path }) => void calls.push(`allow ${path}`)),
    isSchemeRegistered: vi.fn(async () => (calls.push('scheme query'), true)),
    getLaunchArgs: vi.fn(async () => (calls.push('launch args'), ['zelvic'])),
    seedDemoData: step('demo'),
    migrateLegacyDlna: vi.fn(async ({ targetIp, targetLibraryId }) => void calls.push(`migrate ${targetIp} ${targetLibraryId}`)),
    openDatabase: step('open database'),
    ...overrides
  };
}

const lines = { log: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };

beforeEach(() => {
  calls.length = 0;
  localStorage.clear();
  for (const [op, fn] of Object.entries(lines)) {
    fn.mockReset();
    fn.mockImplementation((...args: unknown[]) => void calls.push(`${op}: ${String(args[0])}`));
    vi.spyOn(console, op as keyof typeof lines).mockImplementation(fn);
  }
  invoke.mockReset();
});

describe('the start-up sequence', () => {
  it('runs its steps in order', async () => {
    await runStartup(services({}, [{ rootPath: '/music/a' }, { rootPath: '/music/b' }]));
    await Promise.resolve();
    // The scheme query is not waited for: its answer may come at any point after it.
    expect(calls.indexOf('info: Scheme registered:')).toBeGreaterThan(calls.indexOf('scheme query'));
    expect(calls.filter((c) => !c.startsWith('info: DEVICE ID') && !c.startsWith('info: Scheme'))).toEqual([
      'identify device',
      'super properties',
      'event hooks_start',
      'forward console',
      'info: Hooks Started:',
      'app data dirs',
      'debug: FS init OK.',
      'list libraries',
      'info: Restoring permissions for 2 libraries...',
      'allow /music/a',
      'allow /music/b',
      'scheme query',
      'launch args',
      'open database',
      'event hooks_completed'
    ]);
  });

  it('identifies the installation and reuses the device id on a second start', async () => {
    await runStartup(services());
    const first = lines.info.mock.calls.find((c) => c[0] === 'Hooks Started:')![1];
    expect(first).toEqual({ platform: 'linux', platformVersion: '25.10.0', appVersion: '0.8.9', isDebug: false, isMobile: false, deviceId: expect.stringMatching(/^linux-.{5}$/) });
    expect(analytics.identifyDevice).toHaveBeenCalledWith(first.deviceId, { name: first.deviceId });
    expect(analytics.registerSuperProperties).toHaveBeenCalledWith({ appVersion: '0.8.9', isDebug: false, platform: 'linux', platformVersion: '25.10.0', release: 'zelvic@0.8.9' });
    lines.info.mockClear();
    await runStartup(services());
    expect(lines.info.mock.calls.find((c) => c[0] === 'Hooks Started:')![1].deviceId).toBe(first.deviceId);
  });

  it.each([
    ['forwarding cannot be set up', () => forwardConsoleToLog.mockRejectedValueOnce(new Error('no bridge')), {}],
    ['the data folders cannot be made', () => {}, { initAppDataDirs: () => Promise.reject(new Error('forbidden path: /x')) }],
    ['the database cannot be opened', () => {}, { openDatabase: () => Promise.reject(new Error('VersionError')) }]
  ])('fails when %s', async (_, arrange, overrides) => {
    arrange();
    await expect(runStartup(services(overrides))).rejects.toThrow();
    expect(calls).not.toContain('event hooks_completed');
  });

  it('goes on past failed folder grants, a failed scheme query and failed launch arguments', async () => {
    const allowFolder = vi.fn(async ({ path }: { path?: string }) => {
      if (path === '/bad') throw 'forbidden path: /bad';
    });
    await runStartup(
      services(
        {
          allowFolder,
          isSchemeRegistered: () => Promise.reject('Command is_registered not found'),
          getLaunchArgs: () => Promise.reject('boom')
        },
        [{ rootPath: '/bad' }, { rootPath: '/good' }]
      )
    );
    await Promise.resolve();
    expect(allowFolder).toHaveBeenCalledTimes(2);
    expect(lines.warn).toHaveBeenCalledWith('Scheme registration issue:', 'Command is_registered not found');
    expect(lines.error).toHaveBeenCalledWith('Failed to get launch args', 'boom');
    expect(calls).toContain('event hooks_completed');
  });

  it('prints nothing and grants nothing without folder libraries', async () => {
    const s = services();
    await runStartup(s);
    expect(s.allowFolder).not.toHaveBeenCalled();
    expect(calls.some((c) => c.includes('Restoring permissions'))).toBe(false);
  });

  it('puts every folder grant in flight together', async () => {
    const release: (() => void)[] = [];
    const allowFolder = vi.fn(() => new Promise<void>((resolve) => release.push(resolve)));
    const run = runStartup(services({ allowFolder }, [{ rootPath: '/a' }, { rootPath: '/b' }, { rootPath: '/c' }]));
    await vi.waitFor(() => expect(allowFolder).toHaveBeenCalledTimes(3));
    expect(calls).not.toContain('launch args');
    release.forEach((r) => r());
    await run;
    expect(calls).toContain('launch args');
  });
});

describe('launch arguments', () => {
  it.each([
    [['zelvic'], []],
    [['zelvic', '--demo'], ['demo']],
    [['zelvic', '--migrate', '10.0.0.5'], []],
    [['zelvic', '--migrate', '10.0.0.5', 'lib-1', '--demo'], ['demo', 'migrate 10.0.0.5 lib-1']],
    [['zelvic', '--migrate', '10.0.0.5', 'lib-1', '--migrate', 'x', 'y'], ['migrate 10.0.0.5 lib-1']],
    [['zelvic', '--reset', 'backup.json'], ['log: Reset triggered with file:']],
    [['zelvic', '--DEMO', 'demo'], []]
  ])('%j runs %j', async (args, expected) => {
    await handleLaunchArgs(services({ getLaunchArgs: async () => args }));
    expect(calls).toEqual(expected);
  });

  it('prints the file after --reset, absent when it is last, and resets nothing', async () => {
    await handleLaunchArgs(services({ getLaunchArgs: async () => ['zelvic', '--reset', 'a.json'] }));
    await handleLaunchArgs(services({ getLaunchArgs: async () => ['zelvic', '--reset'] }));
    expect(lines.log.mock.calls).toEqual([
      ['Reset triggered with file:', 'a.json'],
      ['Reset triggered with file:', undefined]
    ]);
  });

  it('never fails, also when seeding fails, and then skips the migration', async () => {
    const s = services({ getLaunchArgs: async () => ['z', '--demo', '--migrate', 'ip', 'id'], seedDemoData: () => Promise.reject(new Error('quota')) });
    await expect(handleLaunchArgs(s)).resolves.toBeUndefined();
    expect(lines.error).toHaveBeenCalledWith('Failed to get launch args', new Error('quota'));
    expect(s.migrateLegacyDlna).not.toHaveBeenCalled();
  });
});

describe('keyboard shortcuts', () => {
  function press(init: KeyboardEventInit) {
    const hide = vi.fn(async () => {});
    const close = vi.fn(async () => {});
    const back = vi.spyOn(history, 'back').mockImplementation(() => {});
    const forward = vi.spyOn(history, 'forward').mockImplementation(() => {});
    const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
    shortcutHandler(() => ({ hide, close }))(event);
    const result = { hid: hide.mock.calls.length, closed: close.mock.calls.length, back: back.mock.calls.length, forward: forward.mock.calls.length, prevented: event.defaultPrevented };
    back.mockRestore();
    forward.mockRestore();
    return result;
  }

  it.each([
    ['Ctrl+Q', { key: 'q', ctrlKey: true }, { hid: 1, closed: 1, back: 0, forward: 0, prevented: true }],
    ['Meta+Q', { key: 'q', metaKey: true }, { hid: 1, closed: 1, back: 0, forward: 0, prevented: true }],
    ['Q alone', { key: 'q' }, { hid: 0, closed: 0, back: 0, forward: 0, prevented: false }],
    ['Alt+ArrowLeft', { key: 'ArrowLeft', altKey: true }, { hid: 0, closed: 0, back: 1, forward: 0, prevented: false }],
    ['Alt+ArrowRight', { key: 'ArrowRight', altKey: true }, { hid: 0, closed: 0, back: 0, forward: 1, prevented: false }],
    ['ArrowLeft alone', { key: 'ArrowLeft' }, { hid: 0, closed: 0, back: 0, forward: 0, prevented: false }]
  ])('%s', (_, init, expected) => {
    expect(press(init)).toEqual(expected);
  });

  it('closes even when hiding fails', async () => {
    const close = vi.fn(async () => {});
    shortcutHandler(() => ({ hide: () => Promise.reject('no'), close }))(new KeyboardEvent('keydown', { key: 'q', ctrlKey: true }));
    expect(close).toHaveBeenCalled();
  });
});

describe('route errors', () => {
  it('prints, reports with the route and returns the message and status', () => {
    const error = new Error('load failed');
    const url = new URL('zelvic-app://localhost/app/album/42');
    expect(reportRouteError({ error, event: { params: { albumId: '42' }, url }, status: 500 })).toEqual({ message: 'load failed', status: 500 });
    expect(lines.error).toHaveBeenCalledWith('GLOBAL ERROR CATCH |', { status: 500, message: 'load failed' });
    expect(analytics.captureError).toHaveBeenCalledWith(error, { context: 'hooks.client', params: { albumId: '42' }, url: url.href });
  });
});

describe('askAssistant', () => {
  it('yields the reply or prints and passes the failure on', async () => {
    invoke.mockResolvedValueOnce('an answer');
    expect(await askAssistant('hi')).toBe('an answer');
    expect(invoke).toHaveBeenCalledWith('process_query', { input: 'hi' });
    invoke.mockRejectedValueOnce('AI functionality is not enabled in this build.');
    await expect(askAssistant('again')).rejects.toBe('AI functionality is not enabled in this build.');
    expect(lines.error).toHaveBeenCalledWith('AI Query Failed:', 'AI functionality is not enabled in this build.');
  });
});
