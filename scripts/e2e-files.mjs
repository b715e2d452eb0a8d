// Runs the end-to-end test files side by side, a bounded number at once, each in a network
// namespace, X display and session bus of its own (scripts/with-netns, scripts/with-desktop), so
// that fixed ports, the single-instance name and bus-started services never meet another file.
// Prints each file when it ends (the whole output of a failed one), then one summary, and writes
// the files' vitest JSON reports merged into --outputFile when one is asked for.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';

const root = join(dirname(new URL(import.meta.url).pathname), '..');
const e2eDir = join(root, 'tests/e2e');
const vitest = join(e2eDir, 'node_modules/.bin/vitest');
const timesFile = join(root, 'out/e2e-times.json');
// Nothing that outlives its file is left running; a file that hangs is ended.
const fileLimitMs = Number(process.env.ZELVIC_E2E_FILE_TIMEOUT ?? 15 * 60) * 1000;

// Without root there is no namespace per file, so files would share ports: one at a time then.
const isolated = process.getuid?.() === 0;

function parseArgs(argv) {
  const out = { jobs: undefined, outputFile: undefined, filters: [], passThrough: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = (name) => (a.includes('=') ? a.slice(a.indexOf('=') + 1) : argv[++i]);
    if (a === '--jobs' || a.startsWith('--jobs=')) out.jobs = Number(value('jobs'));
    else if (a === '--outputFile' || a.startsWith('--outputFile=')) out.outputFile = value('outputFile');
    else if (a === '--reporter' || a.startsWith('--reporter=')) value('reporter'); // the runner picks its own
    else if (['-t', '--testNamePattern'].includes(a)) out.passThrough.push(a, argv[++i]);
    else if (a.startsWith('-')) out.passThrough.push(a);
    else out.filters.push(a);
  }
  return out;
}

function testFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules') continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...testFiles(path));
    else if (entry.name.endsWith('.test.ts')) found.push(relative(e2eDir, path));
  }
  return found;
}

function readJson(path, fallback) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return fallback;
  }
}

const noise = /^dbus-daemon\[\d+\]|SpiRegistry daemon/;
const clean = (text) => text.split('\n').filter((l) => !noise.test(l)).join('\n');

function runFile(file, work, passThrough, restartLog) {
  const report = join(work, file.replace(/[/\\]/g, '_') + '.json');
  // Homes, media folders and snapshots a file leaves (a failed or ended one leaves them all) go
  // with the run's folder, not into the machine's temporary folder.
  const tmp = mkdtempSync(join(work, 'tmp-'));
  const env = { ...process.env, TMPDIR: tmp, ZELVIC_E2E_RESTART_LOG: restartLog, ...(process.stdout.isTTY ? {} : { NO_COLOR: '1' }) };
  delete env.ZELVIC_IN_NETNS; // a namespace of its own, also when the runner sits in one
  const args = [join(root, 'scripts/with-desktop'), vitest, 'run', file, '--reporter=default', '--reporter=json', `--outputFile=${report}`, ...passThrough];
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn(join(root, 'scripts/with-netns'), args, { cwd: e2eDir, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const limit = setTimeout(() => {
      output += `\ne2e: ${file} ran for longer than ${fileLimitMs / 1000} s and was ended\n`;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }, fileLimitMs);
    child.on('close', (code, signal) => {
      clearTimeout(limit);
      try {
        process.kill(-child.pid, 'SIGKILL'); // whatever the file left behind
      } catch {
        /* nothing left */
      }
      const json = readJson(report, undefined);
      rmSync(tmp, { recursive: true, force: true });
      resolve({ file, code: code ?? (signal ? 128 : 1), output, json, seconds: (Date.now() - started) / 1000 });
    });
  });
}

// A file whose run left no report (a crash, a time-out) counts as one failed suite.
function fileReport(result) {
  if (result.json) return result.json;
  return {
    numTotalTestSuites: 1, numPassedTestSuites: 0, numFailedTestSuites: 1, numPendingTestSuites: 0,
    numTotalTests: 0, numPassedTests: 0, numFailedTests: 0, numPendingTests: 0, numTodoTests: 0,
    success: false,
    testResults: [{ name: join(e2eDir, result.file), status: 'failed', message: `no report (exit ${result.code})`, assertionResults: [] }]
  };
}

function merge(reports) {
  const merged = { success: true, startTime: Date.now(), testResults: [] };
  for (const r of reports) {
    for (const [k, v] of Object.entries(r)) if (k.startsWith('num') && typeof v === 'number') merged[k] = (merged[k] ?? 0) + v;
    merged.success &&= r.success !== false;
    merged.testResults.push(...(r.testResults ?? []));
    if (typeof r.startTime === 'number') merged.startTime = Math.min(merged.startTime, r.startTime);
  }
  return merged;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const all = testFiles(e2eDir).sort();
  const files = args.filters.length ? all.filter((f) => args.filters.some((p) => f.includes(p))) : all;
  if (files.length === 0) {
    console.error(`e2e: no test file matches ${args.filters.join(' ')}`);
    process.exit(1);
  }
  const envJobs = Number(process.env.ZELVIC_E2E_JOBS);
  const wanted = args.jobs || envJobs || Math.max(1, Math.floor(availableParallelism() / 2));
  const jobs = isolated ? Math.max(1, Math.min(wanted, files.length)) : 1;
  // The longest files first, by their last run, so the slowest one does not start last.
  const times = readJson(timesFile, {});
  const queue = [...files].sort((a, b) => (times[b] ?? statSync(join(e2eDir, b)).size / 100) - (times[a] ?? statSync(join(e2eDir, a)).size / 100));

  const work = mkdtempSync(join(tmpdir(), 'zelvic-e2e-run-'));
  const restartLog = process.env.ZELVIC_E2E_RESTART_LOG ?? join(work, 'restarts.log');
  if (!existsSync(restartLog)) writeFileSync(restartLog, '');
  const restartsBefore = readFileSync(restartLog, 'utf8').split('\n').filter(Boolean).length;
  const started = Date.now();
  console.log(`e2e: ${files.length} files, ${jobs} at once${isolated ? ', each in its own network namespace, display and bus' : ' (no root: no namespaces, one at a time)'}`);

  const results = [];
  async function worker() {
    while (queue.length) {
      const file = queue.shift();
      const result = await runFile(file, work, args.passThrough, restartLog);
      results.push(result);
      const report = fileReport(result);
      const failed = result.code !== 0 || !report.success;
      const counts = `${report.numPassedTests} passed, ${report.numFailedTests} failed`;
      if (failed || process.env.ZELVIC_E2E_VERBOSE) {
        console.log(`\n${failed ? '✗' : '✓'} ${file} (${counts}, ${result.seconds.toFixed(1)} s, exit ${result.code})\n${clean(result.output)}`);
      } else {
        const notes = result.output.split('\n').filter((l) => /^e2e: /.test(l));
        console.log(`✓ ${file} (${counts}, ${result.seconds.toFixed(1)} s)${notes.length ? '\n  ' + notes.join('\n  ') : ''}`);
      }
    }
  }
  await Promise.all(Array.from({ length: jobs }, worker));

  const merged = merge(results.map(fileReport));
  if (args.outputFile) writeFileSync(args.outputFile, JSON.stringify(merged));
  mkdirSync(dirname(timesFile), { recursive: true });
  writeFileSync(timesFile, JSON.stringify({ ...times, ...Object.fromEntries(results.map((r) => [r.file, r.seconds])) }));
  const restarts = readFileSync(restartLog, 'utf8').split('\n').filter(Boolean).length - restartsBefore;
  rmSync(work, { recursive: true, force: true });
  const failedFiles = results.filter((r) => r.code !== 0 || !fileReport(r).success).length;
  console.log(
    `\ne2e: ${files.length} files in ${((Date.now() - started) / 1000).toFixed(1)} s, ${jobs} at once: ` +
      `${merged.numPassedTests ?? 0} tests passed, ${merged.numFailedTests ?? 0} failed, ${failedFiles} files failed, ${restarts} restarts`
  );
  process.exit(failedFiles ? 1 : 0);
}

await main();
