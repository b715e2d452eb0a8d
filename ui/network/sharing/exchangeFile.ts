// Exchange files as bytes: looked into in a worker before the library takes them, then imported
// (the import worker parses them again).
import { importDatabaseBytes, runInWorker } from '../../database/exchange';
import { inspectExchangeBytes, type ExchangeInspection, type InspectOptions } from './exchangeCheck';
import { whileWritingLibrary } from './importLock';

const INSPECT_TIMEOUT_MS = 60_000;

/** What the file holds; fails with the parser's message or the reason it is not an exchange file. */
export function inspectExchangeFile(bytes: Uint8Array, options: InspectOptions = {}): Promise<ExchangeInspection> {
  return runInWorker<ExchangeInspection>(
    () => new Worker(new URL('./inspect.worker.ts', import.meta.url), { type: 'module' }),
    { bytes, options },
    () => inspectExchangeBytes(bytes, options),
    INSPECT_TIMEOUT_MS
  );
}

/** Writes an inspected file into the library; refused while another import writes. */
export function importExchangeFile(bytes: Uint8Array): Promise<void> {
  return whileWritingLibrary(() => importDatabaseBytes(bytes));
}
