// One instance per session: later launches hand their arguments to the running program, whose
// page hears of import links; the zelvic scheme is registered with the desktop at start-up.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, runInPage, startApp, waitForOutput, waitForPage, type App } from './harness';
import { launchAgain, recordEvents, takeEvents } from './secondLaunchPage';

interface PageEvent {
  event: string;
  payload: unknown;
}

const link = 'zelvic://import?src=' + encodeURIComponent('http://127.0.0.1:41235/download/db');
const forwarding = 'Forwarding deep link to running instance: ';

let app: App;

beforeAll(async () => {
  app = await startApp();
  await waitForPage(app.browser);
  await runInPage(app.browser, recordEvents);
});

afterAll(async () => {
  await app?.stop();
});

async function eventsAfter(count: number, timeout = 10000): Promise<PageEvent[]> {
  const seen: PageEvent[] = [];
  const start = Date.now();
  while (Date.now() - start < timeout) {
    seen.push(...(await runInPage<PageEvent[]>(app.browser, takeEvents)));
    if (seen.length >= count) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen;
}

const ours = (events: PageEvent[]) =>
  events.filter((e) => e.event === 'deep-link://new-url' || e.event === 'spotify-callback');

describe('the zelvic scheme', () => {
  it('is registered with the desktop by a hidden entry that runs this program', async () => {
    const entry = join(app.home, '.local/share/applications/music.zelvic-handler.desktop');
    expect(existsSync(entry)).toBe(true);
    const text = readFileSync(entry, 'utf8');
    expect(text).toContain('MimeType=x-scheme-handler/zelvic;');
    expect(text).toContain('NoDisplay=true');
    expect(text).toMatch(/^Exec=.*zelvic %u$/m);
    expect(await invokeInPage(app.browser, 'plugin:deep-link|is_registered', { protocol: 'zelvic' })).toEqual({
      ok: true,
      value: true
    });
    expect(await invokeInPage(app.browser, 'plugin:deep-link|is_registered', { protocol: 'zelvic-other' })).toEqual({
      ok: true,
      value: false
    });
  });
});

describe('a second launch', () => {
  it('hands an import link to the running page and exits 0', async () => {
    expect(await invokeInPage(app.browser, 'plugin:deep-link|get_current')).toEqual({ ok: true, value: null });
    const launch = await launchAgain(app.home, [link]);
    expect(launch).toMatchObject({ status: 0, stdout: '' });
    expect(ours(await eventsAfter(2))).toEqual([
      { event: 'deep-link://new-url', payload: [link] },
      { event: 'spotify-callback', payload: link }
    ]);
    await waitForOutput(app, forwarding + link + '\n');
    expect(await invokeInPage(app.browser, 'plugin:deep-link|get_current')).toEqual({ ok: true, value: [link] });
  });

  it('with two arguments or a web address only forwards the first argument', async () => {
    for (const args of [['a', 'b'], ['https://example.org/album']]) {
      const launch = await launchAgain(app.home, args);
      expect(launch.status).toBe(0);
      expect(ours(await eventsAfter(1))).toEqual([{ event: 'spotify-callback', payload: args[0] }]);
      await waitForOutput(app, forwarding + args[0] + '\n');
    }
    // The import link stays the current one.
    expect(await invokeInPage(app.browser, 'plugin:deep-link|get_current')).toEqual({ ok: true, value: [link] });
  });

  it('without arguments exits 0 and the running instance does nothing', async () => {
    const before = app.output().split(forwarding).length;
    const launch = await launchAgain(app.home, []);
    expect(launch.status).toBe(0);
    // The running instance takes second launches one after the other: once a later one's event
    // and line are in, anything the empty one had caused would be in too.
    expect((await launchAgain(app.home, ['after'])).status).toBe(0);
    expect(ours(await eventsAfter(1))).toEqual([{ event: 'spotify-callback', payload: 'after' }]);
    await waitForOutput(app, forwarding + 'after\n');
    expect(app.output().split(forwarding).length).toBe(before + 1);
  });
});
