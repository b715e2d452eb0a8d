// Export worker: builds the exchange file over its own database connection and answers once.
import { buildDatabaseExport, failureMessage } from './exchangeCore';
import { withWorkerConnection } from './workerConnection';

self.onmessage = async () => {
  try {
    const body = await withWorkerConnection(buildDatabaseExport);
    self.postMessage({ success: true, ...body });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
