// Import worker: migrates and writes one exchange file over its own database connection.
import { failureMessage, importDatabaseJson, type DatabaseImport } from './exchangeCore';
import { withWorkerConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ dbJson: DatabaseImport; dbVerno: number }>) => {
  const { dbJson, dbVerno } = event.data;
  console.log('IMPORT WORKER', dbVerno);
  try {
    const outcome = await withWorkerConnection((db) => importDatabaseJson(dbJson, dbVerno, db));
    self.postMessage({ success: true, ...outcome });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
