// Counts reader: spans of the library tables over its own connection, one job per message, and
// of each row only its key and group sent back, so the page's thread neither reads nor unpacks
// whole rows.
import { groupPages, type ScanJob } from './countPages';
import { withWorkerConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ name: string; job: ScanJob }>) => {
  const { name, job } = event.data;
  try {
    await withWorkerConnection(async (db) => {
      for await (const page of groupPages(db, job)) self.postMessage(page);
    }, name);
    self.postMessage({ done: true });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message || error.name : String(error) });
  }
};
