// Import worker: migrates and writes one exchange file over its own database connection.
import { createLibraryDb } from './schema';
import { failureMessage, importDatabaseJson, type DatabaseImport } from './exchangeCore';

self.onmessage = async (event: MessageEvent<{ dbJson: DatabaseImport; dbVerno: number }>) => {
  const { dbJson, dbVerno } = event.data;
  console.log('IMPORT WORKER', dbVerno);
  try {
    const outcome = await importDatabaseJson(dbJson, dbVerno, createLibraryDb());
    self.postMessage({ success: true, ...outcome });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
