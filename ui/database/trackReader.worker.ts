// Search index reader: one span of the track table over its own connection, a page per message
// and only the fields the index needs, so the page's thread neither reads nor unpacks whole rows.
import { trackPages, type KeySpan } from './trackPages';
import { indexedFieldsOf } from './trackSearch';
import { withWorkerConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ enabled: string[]; span: KeySpan }>) => {
  const { enabled, span } = event.data;
  try {
    await withWorkerConnection(async (db) => {
      for await (const rows of trackPages(db, new Set(enabled), span)) self.postMessage({ rows: rows.map((row) => indexedFieldsOf(row as unknown as Record<string, unknown>)) });
    });
    self.postMessage({ done: true });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message || error.name : String(error) });
  }
};
