// Counts reader: spans of the library tables over a connection of its own, one job per
// message, and of each row only its key and group sent back, so the page's thread neither reads
// nor unpacks whole rows.
import { groupPages, type ScanJob } from './countPages';
import { readingConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ name: string; job: ScanJob }>) => {
  const { name, job } = event.data;
  try {
    for await (const page of groupPages(readingConnection(name), job)) self.postMessage(page);
    self.postMessage({ done: true });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message || error.name : String(error) });
  }
};
