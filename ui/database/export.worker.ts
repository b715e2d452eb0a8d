// Export worker: builds the exchange file over its own database connection and answers once.
import { createLibraryDb } from './schema';
import { buildDatabaseExport, failureMessage } from './exchangeCore';

self.onmessage = async () => {
  try {
    const body = await buildDatabaseExport(createLibraryDb());
    self.postMessage({ success: true, ...body });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
