// Page-side helpers for the library-source end-to-end tests and the import benchmark.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { busHasOwner, runInPage } from './harness';

/**
 * Runs `body` in the page with `s` bound to the library-source modules and `d` to the database
 * modules (both exposed under automation): `async (s, d) => ...` as source text.
 */
export function withSources<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  return runInPage<T>(
    browser,
    `async () => {
      for (let i = 0; i < 200 && !(window.__zelvicSources && window.__zelvicDatabase); i++) await new Promise((r) => setTimeout(r, 50));
      if (!window.__zelvicSources || !window.__zelvicDatabase) throw new Error('source modules not exposed');
      const [s, d] = await Promise.all([window.__zelvicSources(), window.__zelvicDatabase()]);
      return (${body})(s, d);
    }`
  );
}

/**
 * Counts what the page's bridge calls carry: answers of the binary path per command, in bytes
 * (a tag reader worker's reads by what its answers tell), and calls of the message handler per
 * command. Installed once per page load; `readCounted`
 * answers and resets the counts.
 */
export const countBridgeReads = `async () => {
  if (window.__bridgeReads) return true;
  window.__bridgeReads = {};
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await original(input, init);
    const url = typeof input === 'string' ? input : input.url;
    const match = /\\/__ipc\\/([^?]+)/.exec(url);
    if (match) {
      const name = decodeURIComponent(match[1]);
      const bytes = (await response.clone().arrayBuffer()).byteLength;
      const entry = (window.__bridgeReads[name] ??= { calls: 0, bytes: 0 });
      entry.calls += 1;
      entry.bytes += bytes;
    }
    return response;
  };
  // A tag reader worker's reads are not the page's fetches: its answers tell what they read.
  const Worker0 = window.Worker;
  window.Worker = function (url, options) {
    const worker = new Worker0(url, options);
    if (String(url).includes('tagReader')) {
      worker.addEventListener('message', ({ data }) => {
        const entry = (window.__bridgeReads['plugin:fs|read_file'] ??= { calls: 0, bytes: 0 });
        entry.calls += 1;
        for (const outcome of data.outcomes ?? []) entry.bytes += outcome.bytes ?? 0;
      });
    }
    return worker;
  };
  const handler = window.webkit.messageHandlers.zelvic;
  const post = handler.postMessage.bind(handler);
  window.__bridgeCalls = {};
  handler.postMessage = (message) => {
    window.__bridgeCalls[message.cmd] = (window.__bridgeCalls[message.cmd] ?? 0) + 1;
    return post(message);
  };
  return true;
}`;

export const readCounted = `async () => {
  const counts = { reads: window.__bridgeReads ?? {}, calls: window.__bridgeCalls ?? {} };
  window.__bridgeReads = {};
  window.__bridgeCalls = {};
  return counts;
}`;

/** A keyring daemon on the current session bus, keeping its files under `home`. */
export async function startKeyring(home: string): Promise<{ stop(): Promise<void> }> {
  const runtime = join(home, 'keyring-run');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const child: ChildProcess = spawn('gnome-keyring-daemon', ['--foreground', '--replace', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'keyring-data'), XDG_RUNTIME_DIR: runtime },
    stdio: ['pipe', 'pipe', 'pipe']
  });
  let output = '';
  child.stdout!.on('data', (d) => (output += d));
  child.stderr!.on('data', (d) => (output += d));
  child.stdin!.end('\n');
  const started = Date.now();
  // The control socket comes first; the secrets service is there once its bus name is owned.
  while (!/GNOME_KEYRING_CONTROL|SSH_AUTH_SOCK|control/.test(output) && Date.now() - started < 5000) {
    if (child.exitCode !== null) throw new Error(`gnome-keyring-daemon exited: ${output}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  while (!busHasOwner('org.freedesktop.secrets') && Date.now() - started < 5000) await new Promise((r) => setTimeout(r, 20));
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
  };
}
