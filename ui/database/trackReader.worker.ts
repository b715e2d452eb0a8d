// Search index reader: spans of the track table over a connection of its own, a page per
// message and only the fields the index needs, so the page's thread neither reads nor unpacks
// whole rows. Asked to, it also sends the key and group of every other row, for the kept counts.
import { groupPage, type GroupPage } from './countPages';
import { splitTrackPages, type KeySpan } from './trackPages';
import { indexedFieldsOf } from './trackSearch';
import { readingConnection } from './workerConnection';

self.onmessage = async (event: MessageEvent<{ enabled: string[]; span: KeySpan; counted?: boolean }>) => {
  const { enabled, span, counted } = event.data;
  try {
    for await (const { tracks, others } of splitTrackPages(readingConnection(), new Set(enabled), span)) {
      const rows = tracks.map((row) => indexedFieldsOf(row as unknown as Record<string, unknown>));
      const left: GroupPage | undefined = counted ? groupPage('tracks', others, 'trackId') : undefined;
      self.postMessage({ rows, others: left });
    }
    self.postMessage({ done: true });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message || error.name : String(error) });
  }
};
