// The library exchange file: written and read in dedicated workers so the interface stays
// responsive; the libraries it carries are handled here, on the page.
import { libraryCountsOf } from './counts';
import { SCHEMA_VERSION, libraryDb } from './db';
import { librarySource } from './librarySource';
import {
  buildDatabaseExport,
  importDatabaseJson,
  parseDatabaseBytes,
  type DatabaseExport,
  type DatabaseExportBody,
  type DatabaseImport,
  type ExchangeLibrary,
  type ImportOutcome
} from './exchangeCore';

export {
  buildDatabaseExport,
  importDatabaseJson,
  migrateDatabaseJson,
  type DatabaseExport,
  type DatabaseExportBody,
  type DatabaseImport,
  type ExchangeLibrary
} from './exchangeCore';

export const EXPORT_TIMEOUT_MS = 60_000;
export const IMPORT_TIMEOUT_MS = 120_000;

function workerFailure(event: Event): Error {
  const text = (event as { message?: unknown }).message;
  const message = typeof text === 'string' && text ? text : `Worker failed (${event.type})`;
  return new Error(message, { cause: event });
}

/**
 * Posts one message to a fresh worker and settles with its first reply (less `success` and
 * `error`). Without workers the fallback runs here instead; it never runs after a worker failed.
 */
export function runInWorker<R>(
  makeWorker: () => Worker,
  message: unknown,
  fallback: () => R | Promise<R>,
  timeoutMs = EXPORT_TIMEOUT_MS
): Promise<R> {
  if (typeof Worker === 'undefined') return Promise.resolve().then(fallback);
  return new Promise<R>((resolve, reject) => {
    const worker = makeWorker();
    let done = false;
    const finish = (settle: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      worker.terminate();
      settle();
    };
    const timer = setTimeout(() => finish(() => reject(new Error('Worker task timed out'))), timeoutMs);
    worker.onmessage = (event: MessageEvent) => {
      const { success, error, ...rest } = (event.data ?? {}) as { success?: boolean; error?: string };
      finish(() => (success ? resolve(rest as R) : reject(new Error(error))));
    };
    worker.onerror = (event: Event) => {
      event.preventDefault();
      finish(() => reject(workerFailure(event)));
    };
    worker.onmessageerror = (event: Event) => finish(() => reject(workerFailure(event)));
    worker.postMessage(message);
  });
}

/** The whole library as one exchange file; library passwords only when asked for. */
export async function exportDatabase({ includeCredentials = false }: { includeCredentials?: boolean } = {}): Promise<DatabaseExport> {
  const body = await runInWorker<DatabaseExportBody>(
    () => new Worker(new URL('./export.worker.ts', import.meta.url), { type: 'module' }),
    'start',
    () => buildDatabaseExport(libraryDb),
    EXPORT_TIMEOUT_MS
  );
  // Passwords live in the credential store and join the records once read from it.
  if (includeCredentials) await librarySource().ready();
  const dlna_libraries = librarySource().list().map((library) => {
    const copy: ExchangeLibrary = { ...library };
    if (!includeCredentials) delete copy.password;
    return copy;
  });
  return { ...body, dlna_libraries };
}

/** Writes a file's records (migrated first), then hands its non-folder libraries on. */
export async function importDatabase(data: DatabaseImport | null | undefined | false | 0 | ''): Promise<void> {
  if (!data) throw new Error('IMPORT JSON | No data provided');
  await importInWorker({ dbJson: data, dbVerno: SCHEMA_VERSION }, () => structuredClone(data));
}

/**
 * The same import from the file's bytes: the worker decodes and parses them, so a large file
 * costs the page's thread no parse and no copy of its records.
 */
export async function importDatabaseBytes(bytes: Uint8Array): Promise<void> {
  if (bytes.byteLength === 0) throw new Error('IMPORT JSON | No data provided');
  await importInWorker({ dbBytes: bytes, dbVerno: SCHEMA_VERSION }, () => parseDatabaseBytes(bytes));
}

/** The import worker with `message`; where workers are missing, the import of `fileHere()` on this thread. */
async function importInWorker(message: object, fileHere: () => DatabaseImport): Promise<void> {
  const run = () =>
    runInWorker<ImportOutcome>(
      () => new Worker(new URL('./import.worker.ts', import.meta.url), { type: 'module' }),
      message,
      () => {
        console.log('IMPORT FALLBACK|', SCHEMA_VERSION);
        return importDatabaseJson(fileHere(), SCHEMA_VERSION, libraryDb);
      },
      IMPORT_TIMEOUT_MS
    );
  // The worker writes through a connection of its own, out of sight of the kept counts.
  const counts = libraryCountsOf(libraryDb);
  const outcome = counts ? await counts.whileWrittenElsewhere(run) : await run();
  handOverLibraries(outcome);
}

function handOverLibraries({ filteredLibraries, importedAt }: ImportOutcome): void {
  if (!Array.isArray(filteredLibraries)) return;
  librarySource().merge(
    filteredLibraries.map(
      (library) =>
        ({
          ...library,
          libraryId: library.libraryId || library.UDN,
          type: library.type || 'dlna',
          importedAt: library.importedAt || importedAt
        }) as ExchangeLibrary
    )
  );
}
