// Helpers for the reachability and offline-download tests: a gate in front of a media server
// that can hold a download midway, and the hard end of the program.
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { createServer, request, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { binary, type App } from './harness';

export interface MediaGate {
  /** Method and path of every request, in arrival order. */
  requests: string[];
  /** Holds the body of the next request whose path ends with `suffix` after its first bytes. */
  hold(suffix: string): void;
  /** Resolves once a held body has sent its first bytes. */
  held(): Promise<void>;
  release(): void;
  close(): Promise<void>;
}

const HELD_BYTES = 256 * 1024;

/**
 * An HTTP gate on `host`:`port` that passes every request on to the server at `upstreamPort`
 * on loopback, as media servers are always reached on one fixed port.
 */
export async function startMediaGate(host: string, port: number, upstreamPort: number): Promise<MediaGate> {
  const requests: string[] = [];
  let holdSuffix: string | undefined;
  let onHeld: (() => void) | undefined;
  let heldPromise = new Promise<void>((r) => (onHeld = r));
  let releaseHeld: (() => void) | undefined;
  const open = new Set<ServerResponse>();

  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    requests.push(`${req.method} ${req.url}`);
    open.add(res);
    res.on('close', () => open.delete(res));
    const holding = holdSuffix !== undefined && (req.url ?? '').endsWith(holdSuffix);
    if (holding) holdSuffix = undefined;
    const upstream = request({ host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      if (!holding) {
        answer.pipe(res);
        return;
      }
      // The first bytes pass; the rest waits until the test lets it go.
      let sent = 0;
      let state: 'first' | 'held' | 'released' = 'first';
      const rest: Buffer[] = [];
      answer.on('data', (chunk: Buffer) => {
        if (state !== 'first') {
          if (state === 'held') rest.push(chunk);
          else res.write(chunk);
          return;
        }
        const room = HELD_BYTES - sent;
        if (chunk.length < room) {
          sent += chunk.length;
          res.write(chunk);
          return;
        }
        state = 'held';
        answer.pause();
        rest.push(chunk.subarray(room));
        res.write(chunk.subarray(0, room), () => onHeld?.());
        releaseHeld = () => {
          state = 'released';
          for (const part of rest.splice(0)) res.write(part);
          answer.resume();
        };
      });
      answer.on('end', () => res.end());
    });
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve());
  });
  return {
    requests,
    hold(suffix) {
      holdSuffix = suffix;
      heldPromise = new Promise<void>((r) => (onHeld = r));
    },
    held: () => heldPromise,
    release() {
      releaseHeld?.();
      releaseHeld = undefined;
    },
    async close() {
      for (const res of open) res.destroy();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}

/** The program's own processes started for `home` (not the web engine's helpers). */
export function pidsOfProgram(home: string): number[] {
  const program = realpathSync(binary);
  const mark = `ZELVIC_E2E_INSTANCE=${home}\0`;
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === program && readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark);
      } catch {
        return false;
      }
    });
}

/** Ends the program at once, as a crash or a power cut would: nothing of its own runs. */
export async function killProgram(app: App): Promise<void> {
  const pids = pidsOfProgram(app.home);
  if (pids.length === 0) throw new Error('the program is not running');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  while (pidsOfProgram(app.home).length > 0) await new Promise((r) => setTimeout(r, 20));
  await app.stop();
}

