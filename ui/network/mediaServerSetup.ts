// Serves the user's folders to the house: writes a MiniDLNA configuration under the data folder
// and starts the media server through the host's process launcher.
import { open } from '../platform/dialog';
import { exists, mkdir, readTextFile, writeTextFile } from '../platform/fs';
import { appDataDir, join } from '../platform/path';
import { Command } from '../platform/shell';
import { errorMessage } from '../shell/errors';

export const MEDIA_SERVER_SIDECAR = 'binaries/minidlnad';
export const MEDIA_SERVER_PORT = 8200;
/** A server that ends this soon after its start did not start (its port or database is taken). */
export const START_GRACE_MS = 3000;

export interface MediaServerPaths {
  dataDir: string;
  dbDir: string;
  logDir: string;
  confFile: string;
}

export async function resolveMediaServerPaths(): Promise<MediaServerPaths> {
  const dataDir = await appDataDir();
  const [dbDir, logDir, confFile] = await Promise.all([
    join(dataDir, 'minidlna', 'db'),
    join(dataDir, 'minidlna', 'logs'),
    join(dataDir, 'minidlna', 'minidlna.conf')
  ]);
  return { dataDir, dbDir, logDir, confFile };
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/**
 * Why a path cannot go into the configuration, or null. A control character (a line break above
 * all) would add a setting of its own to the file.
 */
export function mediaFolderProblem(path: string): string | null {
  if (CONTROL.test(path)) return `Folder path contains a control character: ${JSON.stringify(path)}`;
  if (!path.startsWith('/')) return `Folder path is not absolute: ${path}`;
  return null;
}

function assertWritable(path: string): void {
  const problem = mediaFolderProblem(path);
  if (problem) throw new Error(problem);
}

export function buildMediaServerConfig({ dbDir, logDir, folders }: { dbDir: string; logDir: string; folders: string[] }): string {
  for (const path of [dbDir, logDir, ...folders]) assertWritable(path);
  return [
    'friendly_name=Zelvic Music',
    `port=${MEDIA_SERVER_PORT}`,
    'inotify=yes',
    'notify_interval=60',
    `db_dir=${dbDir}`,
    `log_dir=${logDir}`,
    `presentation_url=http://127.0.0.1:${MEDIA_SERVER_PORT}/`,
    ...folders.map((folder) => `media_dir=A,${folder}`)
  ].join('\n');
}

/** Every folder must be a usable absolute path of a folder that is there. */
export async function checkMediaFolders(folders: string[]): Promise<void> {
  for (const folder of folders) assertWritable(folder);
  const present = await Promise.all(folders.map((folder) => exists(folder)));
  const missing = folders.filter((_, i) => !present[i]);
  if (missing.length > 0) throw new Error(`Folder not found: ${missing.join(', ')}`);
}

export interface MediaServerChild {
  pid: number;
}

export interface StartOptions {
  graceMs?: number;
  /** The server's own log: it tells why it stopped when its output does not. */
  logFile?: string;
}

/** The lines that say why the server stopped: its fatal or error lines, else its last line. */
export function endReason(lines: string[]): string {
  const said = lines.map((l) => l.trim()).filter(Boolean);
  const failures = said.filter((l) => /fatal|error/i.test(l));
  return (failures.length > 0 ? failures.slice(-2) : said.slice(-1)).join(' ');
}

async function logLines(logFile: string | undefined): Promise<string[]> {
  if (!logFile) return [];
  try {
    return (await readTextFile(logFile)).split('\n').slice(-20);
  } catch {
    return [];
  }
}

/**
 * Starts the server and waits out the grace period: a process that ends within it failed, and
 * the failure carries what it printed.
 */
export async function startMediaServerSidecar(confFile: string, { graceMs = START_GRACE_MS, logFile }: StartOptions = {}): Promise<MediaServerChild> {
  const command = Command.sidecar(MEDIA_SERVER_SIDECAR, ['-f', confFile, '-S']);
  const lines: string[] = [];
  let ended: ((payload: { code: number | null; signal: number | null }) => void) | undefined;
  const end = new Promise<{ code: number | null; signal: number | null }>((resolve) => (ended = resolve));
  command.stdout.on('data', (line) => {
    console.log(`[DLNA]: ${line}`);
    lines.push(line);
  });
  command.stderr.on('data', (line) => {
    console.warn(`[DLNA ERR]: ${line}`);
    lines.push(line);
  });
  command.on('close', (payload) => {
    console.log(`MiniDLNA process finished with:\ncode ${payload.code}\nsignal ${payload.signal}`);
    ended?.(payload);
  });
  const child = await command.spawn();
  console.log('MiniDLNA started with PID:', child.pid);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const outcome = await Promise.race([
    end,
    new Promise<'running'>((resolve) => (timer = setTimeout(() => resolve('running'), graceMs)))
  ]);
  clearTimeout(timer);
  if (outcome !== 'running') {
    const said = endReason([...lines, ...(await logLines(logFile))]);
    const how = outcome.signal !== null ? `signal ${outcome.signal}` : `code ${outcome.code}`;
    throw new Error(said ? `${said} (ended with ${how})` : `MiniDLNA ended at once with ${how}`);
  }
  return { pid: child.pid };
}

export async function setupMediaServer(folders: string[], options: StartOptions = {}): Promise<MediaServerChild> {
  const paths = await resolveMediaServerPaths();
  await checkMediaFolders(folders);
  const text = buildMediaServerConfig({ dbDir: paths.dbDir, logDir: paths.logDir, folders });
  await mkdir(paths.dbDir, { recursive: true });
  await mkdir(paths.logDir, { recursive: true });
  await writeTextFile(paths.confFile, text);
  console.log('Config written to:', paths.confFile);
  return startMediaServerSidecar(paths.confFile, { logFile: `${paths.logDir}/minidlna.log`, ...options });
}

// ---- the set-up page's state ----

/** The old folders followed by the new ones, each at its first place only. */
export function mergeFolders(current: string[], picked: string | string[] | null | undefined): string[] {
  if (picked === null || picked === undefined) return current;
  return [...new Set([...current, ...(Array.isArray(picked) ? picked : [picked])])];
}

export async function pickMediaFolders(current: string[]): Promise<string[]> {
  const picked = await open({ title: 'Select Music Folders', directory: true, multiple: true });
  return mergeFolders(current, picked);
}

export const isErrorStatus = (status: string): boolean => /error/i.test(status);

/** Runs a start for the page: the status texts it shows on the way and at the end. */
export async function startServerWithStatus(folders: string[], setStatus: (text: string) => void, options?: { graceMs?: number }): Promise<void> {
  if (folders.length === 0) return;
  setStatus('Configuring MiniDLNA...');
  try {
    const child = await setupMediaServer(folders, options);
    setStatus('Server started successfully!');
    console.log('Server PID:', child.pid);
  } catch (error) {
    console.error(error);
    setStatus(`Error starting server: ${errorMessage(error)}`);
  }
}
