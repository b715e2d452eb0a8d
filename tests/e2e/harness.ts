// Starts the real program under WebKitWebDriver, each with its own HOME and XDG folders.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { expect } from 'vitest';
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

const exited = (child: ChildProcess) =>
  new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r(null) : child.once('exit', r)));

async function launch(options: StartOptions, env: NodeJS.ProcessEnv, progress: (log: string) => void): Promise<Launch> {
  const port = await freePort();
  let log = '';
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const take = (d: Buffer) => progress((log += d));
  driver.stdout!.on('data', take);
  driver.stderr!.on('data', take);
  try {
    await waitForPort(port, driver);
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'silent',
      connectionRetryCount: 0,
      // A session is made in a second or two; one that hangs is a failed start, well within a test's time.
      connectionRetryTimeout: 45000,
      capabilities: {
        'webkitgtk:browserOptions': { binary, args: options.args ?? [] }
      } as WebdriverIO.Capabilities
    });
    return { browser, driver, output: () => log };
  } catch (e) {
    driver.kill('SIGTERM');
    await exited(driver);
    throw e;
  }
}

async function shutDown(l: Launch, home: string): Promise<void> {
  try {
    await l.browser.deleteSession();
  } catch {
    /* already gone */
  }
  l.driver.kill('SIGTERM');
  await exited(l.driver);
  await waitForInstanceGone();
  await waitForHomeIdle(home);
}

// A start can still go wrong inside the engine (its helper processes dropping the automation
// session, a driver that never answers). The whole start is tried again then, from the home as it
// was before, and said so: on standard error and, for the run's count, in the restart log.
const restartLog = process.env.ZELVIC_E2E_RESTART_LOG;

function reportRestart(attempt: number, step: string, reason: string, output: string): void {
  const { testPath, currentTestName } = expect.getState();
  const where = `${basename(testPath ?? '')} > ${currentTestName ?? 'set-up'}`;
  const line = `e2e: restart ${attempt} of a start (${step}: ${reason.split('\n')[0].slice(0, 200)}) in ${where}`;
  console.warn(`${line}\n${output.trim() ? `the program printed:\n${output}` : ''}`);
  if (restartLog) appendFileSync(restartLog, line + '\n');
}

const sessionLost = /invalid session id|page crash or hang|ECONNREFUSED|socket hang up|WebKitWebDriver exited/;

class StartFailure extends Error {
  constructor(
    readonly step: string,
    readonly reason: string
  ) {
    super(`${step}: ${reason}`);
  }
}

// Every step of a start that a test relies on: the session, the page ready (as waitForPage has
// it) and a first script that runs through the page's timers. A page that is alive but never gets
// ready is the test's to judge; a lost session is a failed start.
async function ready(browser: WebdriverIO.Browser, timeoutMs = 20000): Promise<void> {
  const start = Date.now();
  let lastFailure = '';
  while (Date.now() - start < timeoutMs) {
    try {
      if (await browser.execute(() => document.readyState === 'complete' && !!document.querySelector('main'))) {
        await runInPage(browser, 'async () => true');
        return;
      }
    } catch (e) {
      lastFailure = String(e);
      if (sessionLost.test(lastFailure)) throw new StartFailure('page ready', lastFailure);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  if (lastFailure) console.warn(`e2e: the page was not ready after ${timeoutMs} ms; last failure: ${lastFailure}`);
}

function snapshot(dir: string): string | undefined {
  if (!existsSync(dir)) return undefined;
  const copy = mkdtempSync(join(tmpdir(), 'zelvic-e2e-snapshot-'));
  cpSync(dir, copy, { recursive: true });
  return copy;
}

function restore(dir: string, copy: string | undefined): void {
  rmSync(dir, { recursive: true, force: true });
  if (copy) cpSync(copy, dir, { recursive: true });
}

export async function startApp(options: StartOptions = {}): Promise<App> {
  await waitForInstanceGone(); // one left by an earlier test would take this start over
  const home = options.home ?? makeHome();
  // scripts/run-e2e sets what every start needs (see there).
  const env = { ...process.env, ...homeEnv(home), [INSTANCE_MARK]: home, ...options.env };
  mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
  const dataDir = join(env.XDG_DATA_HOME!, 'music.zelvic');
  // A start that has to be made again must not meet what the failed one wrote (a seeded
  // database, a stored device id).
  const before = snapshot(dataDir);
  let l: Launch | undefined;
  try {
    for (let attempt = 1; ; attempt++) {
      let output = '';
      try {
        l = await launch(options, env, (text) => (output = text));
        await ready(l.browser);
        break;
      } catch (e) {
        const failure = e instanceof StartFailure ? e : new StartFailure('session', String(e));
        const printed = l?.output() ?? output;
        if (l) await shutDown(l, home);
        else await waitForHomeIdle(home);
        l = undefined;
        if (attempt === 3) throw new Error(`three starts failed, the last at ${failure.message}\n${printed}`);
        reportRestart(attempt, failure.step, failure.reason, printed);
        await waitForInstanceGone();
        restore(dataDir, before);
      }
    }
  } finally {
    if (before) rmSync(before, { recursive: true, force: true });
  }
  const started = l!;
  const app: App = {
    browser: started.browser,
    home,
    dataDir,
    output: () => started.output(),
    async stop() {
      live.delete(app);
      await shutDown(started, home);
      if (!options.home) rmSync(home, { recursive: true, force: true });
    }
  };
  live.add(app);
  ofThisTest.add(app);
  return app;
}

// Programs started and not yet stopped, and those started since the current test began (its own
// hooks may have stopped them before it is judged): a failing test prints what they said
// (failureOutput.ts), since a lost session or a crashed web process shows only there.
const live = new Set<App>();
const ofThisTest = new Set<App>();

export function beginTest(): void {
  ofThisTest.clear();
  for (const app of live) ofThisTest.add(app);
}

export function printTestOutput(lines = 300): void {
  for (const app of ofThisTest) {
    const tail = app.output().trimEnd().split('\n').slice(-lines).join('\n');
    console.warn(`e2e: the program of ${basename(app.home)} printed (last ${lines} lines):\n${tail}`);
  }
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

/** Waits two frames of the page, so that a new size or theme is drawn. */
export async function nextFrames(browser: WebdriverIO.Browser): Promise<void> {
  // Not through the driver's async script: under load it now and then answers "Could not parse
  // script result" for a callback that did run.
  await runInPage(browser, `async () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);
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

/** Waits until the program's output holds `text` and answers the output then. */
export async function waitForOutput(app: App, text: string, timeoutMs = 15000): Promise<string> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    if (app.output().includes(text)) return app.output();
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`"${text}" not in the output:\n${app.output()}`);
}

/** Whether someone owns `name` on the session bus of this run. */
export function busHasOwner(name: string): boolean {
  return busCall('NameHasOwner', name)?.includes('true') ?? false;
}

export async function waitForPage(browser: WebdriverIO.Browser): Promise<void> {
  await browser.waitUntil(
    async () => (await browser.execute(() => document.readyState === 'complete' && !!document.querySelector('main'))),
    { timeout: 20000, interval: 100 }
  );
}

export { readFileSync, existsSync };
