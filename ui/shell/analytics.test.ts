// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';

const posthog = vi.hoisted(() => ({
  init: vi.fn(),
  register: vi.fn(),
  identify: vi.fn(),
  capture: vi.fn(),
  captureException: vi.fn()
}));
vi.mock('posthog-js', () => ({ default: posthog }));
const settings = vi.hoisted(() => ({ projectKey: '', apiHost: '', uiHost: '' }));
vi.mock('./analyticsSettings', () => ({ ANALYTICS_SETTINGS: settings }));

async function load(projectKey: string) {
  vi.resetModules();
  settings.projectKey = projectKey;
  settings.apiHost = projectKey ? 'http://127.0.0.1:9/ingest' : '';
  return import('./analytics');
}

beforeEach(() => {
  for (const fn of Object.values(posthog)) fn.mockReset();
});

describe('without a project key', () => {
  it('never starts the client and every call still resolves', async () => {
    const a = await load('');
    a.registerSuperProperties({ appVersion: '0.8.9' });
    a.identifyDevice('linux-abcde', { name: 'linux-abcde' });
    await expect(a.captureEvent('hooks_start')).resolves.toBeUndefined();
    a.captureError(new Error('x'));
    expect(Object.values(posthog).every((fn) => fn.mock.calls.length === 0)).toBe(true);
  });
});

describe('with a project key', () => {
  it('sets the client up once with the program settings', async () => {
    await load('phc_key');
    expect(posthog.init).toHaveBeenCalledTimes(1);
    const [key, options] = posthog.init.mock.calls[0];
    expect(key).toBe('phc_key');
    expect(options).toMatchObject({
      api_host: 'http://127.0.0.1:9/ingest',
      defaults: '2026-01-30',
      person_profiles: 'identified_only',
      capture_exceptions: { capture_unhandled_errors: true, capture_unhandled_rejections: true, capture_console_errors: false },
      internal_or_test_user_hostname: null
    });
  });

  it('adds isTestMode to events and writes a failed hand-over to the console', async () => {
    const a = await load('phc_key');
    await a.captureEvent('library_added', { type: 'dlna' });
    expect(posthog.capture).toHaveBeenCalledWith('library_added', { type: 'dlna', isTestMode: true });

    posthog.capture.mockImplementation(() => {
      throw new Error('queue full');
    });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(a.captureEvent('hooks_start')).resolves.toBeUndefined();
    expect(spy).toHaveBeenCalledWith('POSTHOG signal failed |', { type: 'hooks_start', error: 'queue full' });
    spy.mockRestore();
  });

  it('hands identity and common properties to the client', async () => {
    const a = await load('phc_key');
    a.identifyDevice('linux-abcde', { name: 'linux-abcde' });
    a.registerSuperProperties({ release: 'zelvic@0.8.9' });
    expect(posthog.identify).toHaveBeenCalledWith('linux-abcde', { name: 'linux-abcde' });
    expect(posthog.register).toHaveBeenCalledWith({ release: 'zelvic@0.8.9' });
  });

  it.each([
    ['an error object', new TypeError('boom'), 'boom', {}],
    ['a text', 'plain failure', 'plain failure', {}],
    ['a plain object', { code: 7 }, '{"code":7}', {}],
    ['a number', 42, '42', {}],
    ['a native error', { source: 'native', message: 'File error: x', context: 'read' }, 'File error: x', { native_context: 'read', source: 'native' }],
    ['a native error without message', { source: 'native', context: 'scan' }, 'Unknown native error', { native_context: 'scan', source: 'native' }]
  ])('reports %s as an error with the page properties', async (_, value, message, extra) => {
    const a = await load('phc_key');
    a.captureError(value, { context: 'IMPORT' });
    const [error, properties] = posthog.captureException.mock.calls[0];
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
    if (value instanceof Error) expect(error).toBe(value);
    expect(properties).toEqual({ url: location.href, ua: navigator.userAgent, context: 'IMPORT', ...extra });
  });

  it("lets the caller's url replace the page address", async () => {
    const a = await load('phc_key');
    a.captureError('x', { context: 'hooks.client', url: 'zelvic-app://localhost/app/album/1' });
    expect(posthog.captureException.mock.calls[0][1].url).toBe('zelvic-app://localhost/app/album/1');
  });
});
