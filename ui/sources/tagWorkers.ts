// Local tag reads in module workers, so the page's thread only writes what they found. Where no
// worker can run (no host key, no Worker, a worker that fails to load) the page reads itself.
import type { IAudioMetadata } from 'music-metadata';
import { invokeKey } from '../platform/ipc';
import { readLocalFiles, tagsOf, type TagOutcome, type TagReadAnswer } from './localTags';

/** Workers sharing the reads: parsing is quick, the bridge's round trips are what they wait on. */
export const TAG_WORKERS = 1;
/** An idle reader is let go after this long, so its memory is only held while an import runs. */
export const IDLE_MS = 2000;

interface Pending {
  paths: string[];
  resolve: (outcomes: TagOutcome[]) => void;
  reject: (error: unknown) => void;
}

interface Reader {
  worker: Worker;
  pending: Map<number, Pending>;
}

const realWorker = (): Worker => new Worker(new URL('./tagReader.worker.ts', import.meta.url), { type: 'module' });
let makeWorker = realWorker;
let readers: Reader[] = [];
let broken = false;
let nextId = 1;
let idleTimer: ReturnType<typeof setTimeout> | undefined;

/** Tests put a stand-in worker here; `undefined` restores the real one. */
export function setTagWorkerFactory(factory: (() => Worker) | undefined): void {
  stopReaders();
  broken = false;
  makeWorker = factory ?? realWorker;
}

function stopReaders(): void {
  clearTimeout(idleTimer);
  idleTimer = undefined;
  for (const reader of readers) reader.worker.terminate();
  readers = [];
}

function busy(): number {
  return readers.reduce((sum, reader) => sum + reader.pending.size, 0);
}

function settle(reader: Reader, answer: TagReadAnswer): void {
  const pending = reader.pending.get(answer.id);
  if (!pending) return;
  reader.pending.delete(answer.id);
  pending.resolve(answer.outcomes);
  letGoWhenIdle();
}

/** With nothing to read, the readers are let go after a while. */
function letGoWhenIdle(): void {
  if (busy() > 0) return;
  clearTimeout(idleTimer);
  idleTimer = setTimeout(stopReaders, IDLE_MS);
}

/** A reader that cannot load or run: every read it held, and every later one, is done here. */
function fail(message: string): void {
  console.warn('READ TAGS | tag reader failed, reading in the page:', message);
  broken = true;
  const held = readers.flatMap((reader) => [...reader.pending.values()]);
  stopReaders();
  for (const { paths, resolve, reject } of held) readLocalFiles(paths).then(resolve, reject);
}

function startReader(): Reader {
  const reader: Reader = { worker: makeWorker(), pending: new Map() };
  reader.worker.onmessage = ({ data }: MessageEvent<TagReadAnswer>) => settle(reader, data);
  reader.worker.onerror = (event) => {
    event.preventDefault?.();
    fail(event.message || 'Tag reader failed');
  };
  return reader;
}

/** The host key a reader is given, or undefined where no reader can run. */
function workerKey(): string | undefined {
  return broken || typeof Worker === 'undefined' ? undefined : invokeKey();
}

/**
 * Starts the reader ahead of its first read (an import about to read files), so that loading
 * and compiling it overlaps the work before; unused, it is let go as an idle one is.
 */
export function prepareTagReader(): void {
  if (workerKey() === undefined || readers.length >= TAG_WORKERS) return;
  readers.push(startReader());
  letGoWhenIdle();
}

/** The tags of local files, in their order, read by a worker where one can run. */
export function readLocalFilesOffPage(paths: string[]): Promise<TagOutcome[]> {
  const key = workerKey();
  if (key === undefined) return readLocalFiles(paths);
  clearTimeout(idleTimer);
  idleTimer = undefined;
  if (readers.length < TAG_WORKERS) readers.push(startReader());
  const reader = readers.reduce((least, r) => (r.pending.size < least.pending.size ? r : least));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    reader.pending.set(id, { paths, resolve, reject });
    reader.worker.postMessage({ id, paths, key });
  });
}

/** One local file's tags, read as `readLocalFilesOffPage` reads them. */
export async function readLocalTagsOffPage(path: string): Promise<IAudioMetadata> {
  return tagsOf(await readLocalFilesOffPage([path]));
}
