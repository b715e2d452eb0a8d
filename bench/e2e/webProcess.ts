// The processes of the program under test, found from /proc, and what the web process's memory
// looks like from outside.
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { binary } from '../../tests/e2e/harness';

function parentOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

/** The web process of the program under test: a WebKitWebProcess descending from it. */
export function webProcess(comm = 'WebKitWebProces'): number | undefined {
  const program = realpathSync(binary);
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue;
      for (let p = parentOf(pid); p > 1; p = parentOf(p)) {
        let exe = '';
        try {
          exe = readlinkSync(`/proc/${p}/exe`);
        } catch {
          /* gone or not ours */
        }
        if (exe === program) return pid;
      }
    } catch {
      /* the process ended meanwhile */
    }
  }
  return undefined;
}

/** The program itself (its window and bridge run here). */
export function programProcess(): number | undefined {
  const program = realpathSync(binary);
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) return pid;
    } catch {
      /* gone or not ours */
    }
  }
  return undefined;
}

export function memoryKiB(pid: number, field: 'VmRSS' | 'VmHWM'): number {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${field}:`));
  return Number(line?.split(/\s+/)[1] ?? 0);
}

export interface MapsFigures {
  mappings: number;
  rssKiB: number;
  /** Reads of the whole smaps file, as the engine's memory check makes them. */
  smapsMs: number[];
}

/** The process's mappings, its resident memory and the time of a few full reads of its smaps. */
export function mapsFigures(pid: number, reads = 5): MapsFigures {
  const mappings = readFileSync(`/proc/${pid}/maps`, 'latin1').split('\n').length - 1;
  const smapsMs: number[] = [];
  for (let i = 0; i < reads; i++) {
    const t0 = performance.now();
    readFileSync(`/proc/${pid}/smaps`, 'latin1');
    smapsMs.push(performance.now() - t0);
  }
  return { mappings, rssKiB: memoryKiB(pid, 'VmRSS'), smapsMs };
}
