// Two hosts on one link for tests of what crosses the network: named network namespaces joined by
// a veth pair, each running the real program under its own X display, session bus and driver.
// The test reaches each driver through a Unix socket, which crosses namespaces as a file does.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createConnection, createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';
import { binary, homeEnv, makeHome } from './harness';

export interface Link {
  /** Namespaces and the address of each host on the link. */
  a: { ns: string; address: string };
  b: { ns: string; address: string };
  remove(): void;
}

const ip = (...args: string[]) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] });

/**
 * Two namespaces with only their loopback and the two ends of one veth pair: 10.99.0.1/24 and
 * 10.99.0.2/24, each with its default route (and so the SSDP group) on the link. The addresses
 * exist only inside these namespaces; nothing there reaches any other network.
 */
export function createLink(): Link {
  const tag = `${process.pid % 100000}${Math.floor(Math.random() * 1000)}`;
  const a = { ns: `zvs-a-${tag}`, address: '10.99.0.1' };
  const b = { ns: `zvs-b-${tag}`, address: '10.99.0.2' };
  const ends = { a: `zsa${tag}`, b: `zsb${tag}` };
  const remove = () => {
    for (const { ns } of [a, b]) {
      try {
        ip('netns', 'del', ns);
      } catch {
        /* not made */
      }
    }
  };
  try {
    ip('netns', 'add', a.ns);
    ip('netns', 'add', b.ns);
    ip('link', 'add', ends.a, 'netns', a.ns, 'type', 'veth', 'peer', 'name', ends.b, 'netns', b.ns);
    for (const [host, end] of [
      [a, ends.a],
      [b, ends.b]
    ] as const) {
      ip('-n', host.ns, 'link', 'set', 'lo', 'up');
      ip('-n', host.ns, 'addr', 'add', `${host.address}/24`, 'dev', end);
      ip('-n', host.ns, 'link', 'set', end, 'up');
      ip('-n', host.ns, 'route', 'add', 'default', 'dev', end);
    }
  } catch (error) {
    remove();
    throw error;
  }
  return { a, b, remove };
}

export interface HostApp {
  browser: WebdriverIO.Browser;
  home: string;
  dataDir: string;
  output(): string;
  stop(): Promise<void>;
}

/** A small process inside the namespace that hands Unix-socket connections to its loopback port. */
const BRIDGE = `
const net = require('node:net');
const [socket, port] = process.argv.slice(1);
net.createServer((c) => { const t = net.connect(Number(port), '127.0.0.1'); c.pipe(t); t.pipe(c); c.on('error', () => t.destroy()); t.on('error', () => c.destroy()); }).listen(socket);
`;

function ended(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', () => resolve())));
}

function killGroup(child: ChildProcess, signal: NodeJS.Signals): void {
  try {
    if (child.pid) process.kill(-child.pid, signal);
  } catch {
    /* gone */
  }
}

async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 20000): Promise<T> {
  const start = Date.now();
  while (Date.now() - start < timeoutMs) {
    const value = await probe().catch(() => undefined);
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not come up`);
}

/** A local TCP port that forwards to the Unix socket. */
function forwardTo(socket: string): Promise<{ server: Server; port: number }> {
  return new Promise((resolve, reject) => {
    const server = createServer((c) => {
      const t = createConnection(socket);
      c.pipe(t);
      t.pipe(c);
      c.on('error', () => t.destroy());
      t.on('error', () => c.destroy());
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      resolve({ server, port: typeof address === 'object' && address ? address.port : 0 });
    });
  });
}

/** Starts the program inside `ns` with a home of its own; `args` are its launch arguments. */
export async function startAppIn(ns: string, { args = [] }: { args?: string[] } = {}): Promise<HostApp> {
  const home = makeHome();
  const sockets = mkdtempSync(join(tmpdir(), 'zelvic-e2e-bridge-'));
  const socket = join(sockets, 'driver');
  const driverPort = 4444;
  const env = { ...process.env, ...homeEnv(home), GIO_USE_NETWORK_MONITOR: 'base', NO_AT_BRIDGE: '1' };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
  let log = '';
  const collect = (child: ChildProcess) => {
    child.stdout?.on('data', (d) => (log += d));
    child.stderr?.on('data', (d) => (log += d));
  };
  // Each in a process group of its own, so everything it started ends with it.
  const driver = spawn(
    'ip',
    ['netns', 'exec', ns, 'dbus-run-session', '--', 'xvfb-run', '-a', '-s', '-screen 0 1280x1000x24', 'WebKitWebDriver', `--port=${driverPort}`],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] }
  );
  collect(driver);
  const bridge = spawn('ip', ['netns', 'exec', ns, process.execPath, '-e', BRIDGE, socket, String(driverPort)], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe']
  });
  collect(bridge);
  const { server, port } = await forwardTo(socket);
  const stopAll = async () => {
    server.close();
    for (const child of [driver, bridge]) killGroup(child, 'SIGTERM');
    await Promise.all([driver, bridge].map(ended));
    rmSync(sockets, { recursive: true, force: true });
  };
  let browser: WebdriverIO.Browser;
  try {
    await waitFor('the driver', async () => ((await fetch(`http://127.0.0.1:${port}/status`)).ok ? true : undefined));
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel: 'silent',
      connectionRetryCount: 0,
      capabilities: { 'webkitgtk:browserOptions': { binary, args } } as WebdriverIO.Capabilities
    });
  } catch (error) {
    await stopAll();
    throw new Error(`${String(error)}\n${log}`);
  }
  return {
    browser,
    home,
    dataDir: join(homeEnv(home).XDG_DATA_HOME, 'music.zelvic'),
    output: () => log,
    async stop() {
      try {
        await browser.deleteSession();
      } catch {
        /* already gone */
      }
      await stopAll();
      rmSync(home, { recursive: true, force: true });
    }
  };
}

/**
 * Sends SSDP searches from inside `ns` to the SSDP group, once a second, until a reply comes or
 * `timeoutMs` passes; answers the first reply, or null.
 */
export function searchFrom(ns: string, target: string, timeoutMs = 10000): string | null {
  const script = `
const dgram = require('node:dgram');
const [target, limit] = process.argv.slice(1);
const s = dgram.createSocket('udp4');
const search = 'M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\nMAN: "ssdp:discover"\\r\\nMX: 1\\r\\nST: ' + target + '\\r\\n\\r\\n';
const end = (reply) => { process.stdout.write(JSON.stringify(reply)); process.exit(0); };
s.on('message', (m) => end(m.toString('utf8')));
s.bind(0, () => {
  const send = () => s.send(search, 1900, '239.255.255.250');
  send();
  setInterval(send, 1000);
  setTimeout(() => end(null), Number(limit));
});`;
  const out = execFileSync('ip', ['netns', 'exec', ns, process.execPath, '-e', script, target, String(timeoutMs)], { encoding: 'utf8', timeout: timeoutMs + 10000 });
  return JSON.parse(out) as string | null;
}

export function headerOf(reply: string, name: string): string | undefined {
  return new RegExp(`^${name}: ?(.*)$`, 'mi').exec(reply)?.[1]?.replace(/\r$/, '');
}
