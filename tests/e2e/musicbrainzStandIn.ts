// A stand-in for the MusicBrainz web service and the Cover Art Archive on loopback, over HTTPS
// with a certificate authority made for the run: hand-written answers of the documented shapes,
// faults on demand and a log of every request.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface Authority {
  dir: string;
  caFile: string;
  key: Buffer;
  cert: Buffer;
  remove(): void;
}

function openssl(dir: string, ...args: string[]): void {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

/** A throwaway authority and a certificate it signed for localhost and 127.0.0.1. */
export function makeAuthority(name = 'Zelvic test authority'): Authority {
  const dir = mkdtempSync(join(tmpdir(), 'zelvic-e2e-ca-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(dir, 'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl(dir, 'req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=localhost');
  writeFileSync(join(dir, 'leaf.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(dir, 'x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '2', '-extfile', 'leaf.ext');
  return {
    dir,
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'leaf.key')),
    cert: readFileSync(join(dir, 'leaf.pem')),
    remove: () => rmSync(dir, { recursive: true, force: true })
  };
}

export type Fault =
  | { kind: 'status'; status: number; headers?: Record<string, string> }
  | { kind: 'reset' }
  | { kind: 'stall' };

export interface Logged {
  service: 'musicbrainz' | 'archive';
  method: string;
  target: string;
  headers: IncomingMessage['headers'];
  start: number;
  end?: number;
  fault?: Fault['kind'];
}

interface Answer {
  status: number;
  type?: string;
  body?: string | Buffer;
  headers?: Record<string, string>;
}

export type Route = (target: URL, base: string) => Answer | undefined;

/** One HTTPS server of the stand-in, answering its routes, with a fault queue and a log. */
class Service {
  readonly server: Server;
  readonly sockets = new Set<Socket>();
  base = '';
  faults: { prefix: string; fault: Fault }[] = [];
  stallAll = false;
  inFlight = 0;
  mostInFlight = 0;

  constructor(
    readonly name: Logged['service'],
    authority: Pick<Authority, 'key' | 'cert'>,
    routes: Route,
    log: Logged[]
  ) {
    this.server = createServer({ key: authority.key, cert: authority.cert }, (req, res) => this.handle(req, res, routes, log));
    this.server.on('connection', (socket: Socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  async listen(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `https://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  private handle(req: IncomingMessage, res: ServerResponse, routes: Route, log: Logged[]) {
    const entry: Logged = { service: this.name, method: req.method ?? '', target: req.url ?? '', headers: req.headers, start: Date.now() };
    log.push(entry);
    this.inFlight++;
    this.mostInFlight = Math.max(this.mostInFlight, this.inFlight);
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      this.inFlight--;
      entry.end = Date.now();
    };
    res.on('close', finish);

    const index = this.faults.findIndex((f) => entry.target.startsWith(f.prefix));
    const fault = this.stallAll ? ({ kind: 'stall' } as const) : index >= 0 ? this.faults.splice(index, 1)[0].fault : undefined;
    entry.fault = fault?.kind;
    if (fault?.kind === 'stall') return; // accepts and never answers
    if (fault?.kind === 'reset') {
      req.socket.destroy();
      return;
    }
    // A little time in the server, so requests that are let through together overlap.
    setTimeout(() => {
      if (fault?.kind === 'status') {
        res.writeHead(fault.status, { 'Content-Type': 'application/json', ...fault.headers });
        res.end(JSON.stringify({ error: `status ${fault.status}` }));
        return;
      }
      const answer = routes(new URL(entry.target, this.base), this.base) ?? { status: 404, type: 'application/json', body: '{"error":"Not Found"}' };
      res.writeHead(answer.status, { ...(answer.type ? { 'Content-Type': answer.type } : {}), ...answer.headers });
      res.end(answer.body);
    }, 40);
  }

  async close(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

export interface StandIn {
  musicBrainzUrl: string;
  coverArtArchiveUrl: string;
  log: Logged[];
  /** The next request whose target starts with `prefix` meets the fault. */
  fault(service: Logged['service'], prefix: string, fault: Fault): void;
  /** Every request accepted and never answered, until turned off. */
  stall(on: boolean): void;
  mostConcurrentArchiveRequests(): number;
  /** Closes kept-alive connections, so the next request comes on a new one. */
  dropConnections(): void;
  resetCounts(): void;
  close(): Promise<void>;
}

const json = (value: unknown): Answer => ({ status: 200, type: 'application/json', body: JSON.stringify(value) });

export interface Catalogue {
  /** Answers of the search, by the exact query parameter. */
  searches: Record<string, unknown[]>;
  releaseGroups: Record<string, unknown>;
  releases: Record<string, unknown>;
  /** Release ids with pictures in the archive, and the bytes of each. */
  pictures: Record<string, Buffer>;
}

export async function startStandIn(authority: Authority, catalogue: Catalogue): Promise<StandIn> {
  const log: Logged[] = [];
  const musicBrainz = new Service(
    'musicbrainz',
    authority,
    (target) => {
      const path = target.pathname;
      if (path === '/ws/2/release-group') {
        const groups = catalogue.searches[target.searchParams.get('query') ?? ''] ?? [];
        return json({ created: '2026-01-01T00:00:00.000Z', count: groups.length, offset: 0, 'release-groups': groups });
      }
      const group = /^\/ws\/2\/release-group\/([^/]+)$/.exec(path);
      if (group && catalogue.releaseGroups[group[1]]) return json(catalogue.releaseGroups[group[1]]);
      const release = /^\/ws\/2\/release\/([^/]+)$/.exec(path);
      if (release && catalogue.releases[release[1]]) return json(catalogue.releases[release[1]]);
      return undefined;
    },
    log
  );
  const archive = new Service(
    'archive',
    authority,
    (target, base) => {
      const listing = /^\/release\/([^/]+)$/.exec(target.pathname);
      if (listing && catalogue.pictures[listing[1]]) {
        const id = listing[1];
        return json({
          release: `${base}/release/${id}`,
          images: [
            {
              types: ['Front'],
              front: true,
              image: `${base}/release/${id}/1.png`,
              thumbnails: { 250: `${base}/release/${id}/1-250.png`, 500: `${base}/release/${id}/1-500.png`, small: `${base}/release/${id}/1-250.png` }
            }
          ]
        });
      }
      // The archive sends thumbnails on to where the file lies.
      const thumbnail = /^\/release\/([^/]+)\/1-250\.png$/.exec(target.pathname);
      if (thumbnail && catalogue.pictures[thumbnail[1]]) return { status: 307, headers: { Location: `${base}/files/${thumbnail[1]}-250.png` } };
      const file = /^\/files\/([^/]+)-250\.png$/.exec(target.pathname);
      if (file && catalogue.pictures[file[1]]) return { status: 200, type: 'image/png', body: catalogue.pictures[file[1]] };
      return undefined;
    },
    log
  );
  await Promise.all([musicBrainz.listen(), archive.listen()]);
  const services = { musicbrainz: musicBrainz, archive };
  return {
    musicBrainzUrl: musicBrainz.base,
    coverArtArchiveUrl: archive.base,
    log,
    fault: (service, prefix, fault) => services[service].faults.push({ prefix, fault }),
    stall(on) {
      musicBrainz.stallAll = on;
      archive.stallAll = on;
    },
    mostConcurrentArchiveRequests: () => archive.mostInFlight,
    dropConnections() {
      for (const service of [musicBrainz, archive]) for (const socket of service.sockets) socket.destroy();
    },
    resetCounts() {
      archive.mostInFlight = archive.inFlight;
      log.length = 0;
    },
    close: async () => {
      await Promise.all([musicBrainz.close(), archive.close()]);
    }
  };
}
