// The painting mode the host hands the page's process: on this display GL runs on Mesa's software
// rasterizer (Xvfb has no GPU), where the page paints on the CPU unless the user chose otherwise.
import { readdirSync, readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { startApp, type App } from './harness';

const SWITCH = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING';

let app: App | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

/** The environment the engine's page process of this program started with. */
function pageProcessEnvironment(home: string): Map<string, string> | undefined {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'latin1').startsWith('WebKitWebProces')) continue;
      const pairs = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (!pairs.includes(`ZELVIC_E2E_INSTANCE=${home}`)) continue;
      return new Map(pairs.filter((p) => p.includes('=')).map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]));
    } catch {
      /* gone, or not ours */
    }
  }
  return undefined;
}

describe('painting mode', () => {
  // A user's own value is kept (the native painting tests): not started here, since a page
  // painting with GL on this display's software rasterizer can crash under load, which is what
  // the rig's own setting avoids.
  it('with the switch unset, the page process paints on the CPU', async () => {
    // The rig's own setting taken away: the host decides.
    app = await startApp({ env: { [SWITCH]: undefined } as unknown as Record<string, string> });
    const env = pageProcessEnvironment(app.home);
    expect(env, 'no page process of this program').toBeDefined();
    expect(env!.get(SWITCH)).toBe('1');
  });
});
