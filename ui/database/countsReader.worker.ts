// Counts reader: spans of the library tables over its own connection, and of each row only its
// key and group sent back, so the page's thread neither reads nor unpacks whole rows.
import { groupPages, type ScanJob } from './countPages';
import { withWorkerConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ name: string; jobs: ScanJob[] }>) => {
  const { name, jobs } = event.data;
  try {
    await withWorkerConnection(async (db) => {
      for (const [job, scanned] of jobs.entries()) for await (const page of groupPages(db, scanned)) self.postMessage({ job, ...page });
    }, name);
    self.postMessage({ done: true });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message || error.name : String(error) });
  }
};
