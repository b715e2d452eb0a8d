// Starts the real program under WebKitWebDriver, each with its own HOME and XDG folders.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { remote } from 'webdriverio';

export const repoRoot = resolve(import.meta.dirname, '../..');
export const binary = process.env.ZELVIC_BINARY ?? join(repoRoot, 'out/main/zelvic');

export interface App {
  browser: WebdriverIO.Browser;
  home: string;
  dataDir: string;
  output(): string;
  stop(): Promise<void>;
}

async function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const server = createServer();
    server.unref();
    server.on('error', rej);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => res(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

async function waitForPort(port: number, child: ChildProcess, timeoutMs = 15000): Promise<void> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      /* not yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

function busCall(method: string, ...args: string[]): string | undefined {
  try {
    return execFileSync(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, ...args],
      { stdio: ['ignore', 'pipe', 'ignore'] }
    ).toString();
  } catch {
    return undefined;
  }
}

const instanceName = 'music.zelvic.SingleInstance';

// The program may outlive its driver for a moment (or for good, when the driver dies first);
// a start before it is gone would hand over to it. Wait for it, then end it.
async function waitForInstanceGone(timeoutMs = 10000): Promise<void> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    const owned = busCall('NameHasOwner', instanceName);
    if (owned === undefined || !owned.includes('true')) return; // no bus, or nobody owns it
    await new Promise((r) => setTimeout(r, 50));
  }
  const pid = /\d+/.exec(busCall('GetConnectionUnixProcessID', instanceName)?.replace(/^\(uint32 /, '') ?? '')?.[0];
  if (pid) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      /* gone meanwhile */
    }
  }
  while (busCall('NameHasOwner', instanceName)?.includes('true')) await new Promise((r) => setTimeout(r, 50));
}

// Marks the environment of the program and the processes it starts (the web engine's helpers),
// so that those left behind can be told from others that share the home (a keyring daemon of
// the test). A restart on the same home must not meet the engine of the previous start still
// holding its storage.
const INSTANCE_MARK = 'ZELVIC_E2E_INSTANCE';

function processesOfHome(home: string): number[] {
  const wanted = `${INSTANCE_MARK}=${home}\0`;
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(wanted)) found.push(Number(entry));
    } catch {
      /* gone, or not ours */
    }
  }
  return found;
}

async function waitForHomeIdle(home: string, timeoutMs = 10000): Promise<void> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    if (processesOfHome(home).length === 0) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  for (const pid of processesOfHome(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* gone meanwhile */
    }
  }
}

export interface StartOptions {
  args?: string[];
  env?: Record<string, string>;
  home?: string; // reuse a home (a second start of the same installation)
}

export function makeHome(): string {
  return mkdtempSync(join(tmpdir(), 'zelvic-e2e-'));
}

export function homeEnv(home: string): Record<string, string> {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, '.runtime')
  };
}

interface Launch {
  browser: WebdriverIO.Browser;
  driver: ChildProcess;
  output: () => string;
}

async function launch(options: StartOptions, env: NodeJS.ProcessEnv): Promise<Launch> {
  const port = await freePort();
  let log = '';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout!.on('data', (d) => (log += d));
  driver.stderr!.on('data', (d) => (log += d));
  await waitForPort(port, driver);
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    path: '/',
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: {
      'webkitgtk:browserOptions': { binary, args: options.args ?? [] }
    } as WebdriverIO.Capabilities
  });
  return { browser, driver, output: () => log };
}

async function shutDown(l: Launch, home: string): Promise<void> {
  try {
    await l.browser.deleteSession();
  } catch {
    /* already gone */
  }
  l.driver.kill('SIGTERM');
  await new Promise((r) => (l.driver.exitCode !== null ? r(null) : l.driver.once('exit', r)));
  await waitForInstanceGone();
  await waitForHomeIdle(home);
}

// WebKit's automation now and then drops a session while the page starts (its process waits on
// a synchronous request for longer than the driver's responsiveness limit). The program itself
// runs on; the test starts it again.
async function sessionDroppedAtStart(browser: WebdriverIO.Browser): Promise<boolean> {
  const start = Date.now();
  while (Date.now() - start < 20000) {
    try {
      if (await browser.execute(() => document.readyState === 'complete')) return false;
    } catch (e) {
      if (/invalid session id|page crash or hang/.test(String(e))) return true;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  return false;
}

export async function startApp(options: StartOptions = {}): Promise<App> {
  await waitForInstanceGone(); // one left by an earlier test would take this start over
  const home = options.home ?? makeHome();
  // scripts/run-e2e sets what every start needs (no accessibility bus, no network monitor).
  const env = { ...process.env, ...homeEnv(home), [INSTANCE_MARK]: home, ...options.env };
  mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
  let l = await launch(options, env);
  for (let attempt = 1; attempt < 3 && (await sessionDroppedAtStart(l.browser)); attempt++) {
    console.warn(`e2e: the driver dropped the session at start; starting again (${attempt})`);
    await shutDown(l, home);
    l = await launch(options, env);
  }
  const { browser } = l;
  return {
    browser,
    home,
    dataDir: join(env.XDG_DATA_HOME!, 'music.zelvic'),
    output: () => l.output(),
    async stop() {
      await shutDown(l, home);
      if (!options.home) rmSync(home, { recursive: true, force: true });
    }
  };
}

// A page result must not carry a member named "error": the driver client takes it for a failure.
type Outcome<T> = { ok: true; value: T } | { ok: false; failure: string };

let callCounter = 0;

/**
 * Calls a native command from inside the page, as the interface does; the outcome is polled,
 * so calls that take long do not hold a driver request open.
 */
export async function invokeInPage<T = unknown>(
  browser: WebdriverIO.Browser,
  cmd: string,
  args: Record<string, unknown> = {}
): Promise<Outcome<T>> {
  const id = `c${++callCounter}`;
  await browser.execute(
    (id: string, cmd: string, args: Record<string, unknown>) => {
      const w = window as unknown as {
        __ZELVIC_IPC__: { key: string };
        __e2e?: Record<string, unknown>;
        webkit: { messageHandlers: { zelvic: { postMessage(m: unknown): Promise<unknown> } } };
      };
      const results = (w.__e2e ??= {});
      setTimeout(() => {
        w.webkit.messageHandlers.zelvic.postMessage({ key: w.__ZELVIC_IPC__.key, cmd, args }).then(
          (value) => (results[id] = { ok: true, value }),
          (e: Error) => (results[id] = { ok: false, failure: e.message })
        );
      }, 0);
    },
    id,
    cmd,
    args
  );
  return pollResult<Outcome<T>>(browser, id);
}

/** Runs `body` (a function source taking no arguments and returning a promise) in the page. */
export async function runInPage<T = unknown>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  const id = `r${++callCounter}`;
  await browser.execute(
    (id: string, body: string) => {
      const w = window as unknown as { __e2e?: Record<string, unknown> };
      const results = (w.__e2e ??= {});
      setTimeout(() => {
        // eslint-disable-next-line no-new-func
        Promise.resolve((new Function(`return (${body})()`))()).then(
          (value) => (results[id] = { value }),
          (e: unknown) => (results[id] = { failure: e instanceof Error ? e.message : String(e) })
        );
      }, 0);
    },
    id,
    body
  );
  const r = await pollResult<{ value?: T; failure?: string }>(browser, id);
  if (r.failure !== undefined) throw new Error(r.failure);
  return r.value as T;
}

async function pollResult<T>(browser: WebdriverIO.Browser, id: string, timeoutMs = 60000): Promise<T> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    const r = await browser.execute((id: string) => {
      const results = (window as unknown as { __e2e?: Record<string, unknown> }).__e2e ?? {};
      if (!(id in results)) return undefined;
      const value = results[id];
      delete results[id];
      return value;
    }, id);
    if (r !== undefined && r !== null) return r as T;
    await new Promise((res) => setTimeout(res, 20));
  }
  throw new Error(`no result for ${id} after ${timeoutMs} ms`);
}

export async function waitForPage(browser: WebdriverIO.Browser): Promise<void> {
  await browser.waitUntil(
    async () => (await browser.execute(() => document.readyState === 'complete' && !!document.querySelector('main'))),
    { timeout: 20000, interval: 100 }
  );
}

export { readFileSync, existsSync };
