// The native log as the page writes to it: "plugin:log|log" records on standard output and in
// Zelvic.log, Info and above only.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeInPage, startApp, waitForOutput, waitForPage, type App } from './harness';

let app: App;

beforeAll(async () => {
  app = await startApp();
  await waitForPage(app.browser);
});

afterAll(async () => {
  await app?.stop();
});

async function fileContaining(path: string, text: string, timeout = 5000): Promise<string> {
  const start = Date.now();
  let content = '';
  while (Date.now() - start < timeout) {
    content = existsSync(path) ? readFileSync(path, 'utf8') : '';
    if (content.includes(text)) return content;
    await new Promise((r) => setTimeout(r, 100));
  }
  return content;
}

describe('page records', () => {
  it('reach standard output and the log file in the line format, from Info up', async () => {
    const tag = `E2E-LOG-${Date.now()}`;
    for (const level of [1, 2, 3, 4, 5]) {
      const outcome = await invokeInPage(app.browser, 'plugin:log|log', {
        level,
        message: `${tag} | level ${level}`,
        file: 'log.test.ts',
        line: 1,
        keyValues: { k: 'v' }
      });
      expect(outcome).toEqual({ ok: true, value: null });
    }
    const expected = [
      `Zelvic | [INFO] ${tag} | level 3`,
      `Zelvic | [WARN] ${tag} | level 4`,
      `Zelvic | [ERROR] ${tag} | level 5`
    ].join('\n');
    const file = await fileContaining(join(app.dataDir, 'logs/Zelvic.log'), `${tag} | level 5`);
    // Standard output reaches the test on a pipe of its own, not in step with the file.
    await waitForOutput(app, `${tag} | level 5`);
    const lines = (text: string) =>
      text
        .split('\n')
        .filter((l) => l.includes(tag))
        .join('\n');
    expect(lines(file)).toBe(expected);
    expect(lines(app.output())).toBe(expected);
  });

  it('with a level out of range is refused with the invalid-args text', async () => {
    expect(await invokeInPage(app.browser, 'plugin:log|log', { level: 6, message: 'x' })).toEqual({
      ok: false,
      failure: 'invalid args `level` for command `log`: invalid value: integer `6`, expected a log level from 1 to 5'
    });
  });
});
