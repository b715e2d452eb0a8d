// Import worker: migrates and writes one exchange file over its own database connection. The
// file comes parsed, or as its bytes, which are parsed here.
import { failureMessage, importDatabaseJson, parseDatabaseBytes, type DatabaseImport } from './exchangeCore';
import { withWorkerConnection } from './workerConnection';

interface ImportRequest {
  dbJson?: DatabaseImport;
  dbBytes?: Uint8Array;
  dbVerno: number;
}

self.onmessage = async (event: MessageEvent<ImportRequest>) => {
  const { dbJson, dbBytes, dbVerno } = event.data;
  console.log('IMPORT WORKER', dbVerno);
  try {
    const data = dbBytes ? parseDatabaseBytes(dbBytes) : dbJson;
    if (!data) throw new Error('IMPORT JSON | No data provided');
    const outcome = await withWorkerConnection((db) => importDatabaseJson(data, dbVerno, db));
    self.postMessage({ success: true, ...outcome });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
