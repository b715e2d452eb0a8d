// The processes of the program under test, found from /proc, and what the web process's memory
// looks like from outside.
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { binary } from '../../tests/e2e/harness';

function parentOf(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

/**
 * Whether a process belongs to this benchmark run: two runs of the same build at once each have
 * their own result file in the environment their program passes down.
 */
function ofThisRun(pid: number): boolean {
  const out = process.env.ZELVIC_BENCH_OUT;
  return out === undefined || readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`ZELVIC_BENCH_OUT=${out}`);
}

/** The web process of the program under test: a WebKitWebProcess descending from it. */
export function webProcess(comm = 'WebKitWebProces'): number | undefined {
  const program = realpathSync(binary);
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm) || !ofThisRun(pid)) continue;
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
      if (readlinkSync(`/proc/${pid}/exe`) === program && ofThisRun(pid)) return pid;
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
  /** Anonymous mappings with nothing resident and the "don't dump" flag: memory the engine gave back. */
  released: number;
  rssKiB: number;
  /** Reads of the whole smaps file, as the engine's memory check makes them. */
  smapsMs: number[];
}

/** Counts the released mappings in an smaps text. */
function releasedIn(smaps: string): number {
  let released = 0;
  // Each mapping's block starts with its range; a file mapping names its path after the inode.
  for (const block of smaps.split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)) {
    const head = block.slice(0, block.indexOf('\n')).trim().split(/\s+/);
    if (head.length > 5) continue;
    if (/^Rss:\s+0 kB$/m.test(block) && /^VmFlags:.* dd( |$)/m.test(block)) released++;
  }
  return released;
}

/** The process's mappings, its resident memory and the time of a few full reads of its smaps. */
export function mapsFigures(pid: number, reads = 5): MapsFigures {
  const mappings = readFileSync(`/proc/${pid}/maps`, 'latin1').split('\n').length - 1;
  const smapsMs: number[] = [];
  let smaps = '';
  for (let i = 0; i < reads; i++) {
    const t0 = performance.now();
    smaps = readFileSync(`/proc/${pid}/smaps`, 'latin1');
    smapsMs.push(performance.now() - t0);
  }
  return { mappings, released: releasedIn(smaps), rssKiB: memoryKiB(pid, 'VmRSS'), smapsMs };
}
