import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type TrackRecord } from './db';
import { registerLibrarySource, type LibrarySource } from './librarySource';
import { enabledTracks, READER_SPANS, rebuildSearchIndex, searchIndex } from './search';
import { groupOf, type GroupPage } from './countPages';
import { libraryCountsOf, type TrackFeed } from './counts';
import { createLibraryDb } from './schema';
import { splitTrackPages, trackPages, type KeySpan } from './trackPages';
import { indexedFieldsOf } from './trackSearch';

registerLibrarySource({ enabledLibraryIds: () => ['lib-on'] } as unknown as LibrarySource);

const track = (trackId: string, title: string, album: string, artist: string, extra: Partial<TrackRecord> = {}) =>
  ({ trackId, albumId: `album-${album}`, artistId: `artist-${artist}`, libraryId: 'lib-on', title, album, artist, ...extra }) as TrackRecord;

const library = [
  track('t1', 'Wonderwall', 'Morning Glory', 'Oasis', { track: { no: 3, of: 12 } }),
  track('t2', 'Thriller', 'Thriller', 'Michael Jackson'),
  track('t3', 'Three Little Birds', 'Exodus', 'Bob Marley'),
  track('t4', 'Paranoid', 'Paranoid', 'Black Sabbath', { href: 'http://old/4', offline: 'no' }),
  track('t5', 'Thr-ee? Dots…', 'Punctuation', 'Nobody')
];

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  searchIndex.removeAll();
  await searchIndex.addAll(library);
});

const ids = (query: string) => searchIndex.search(query).map((hit) => hit.id);

describe('searchIndex', () => {
  it.each([
    ['prefix of three letters', 'thr', ['t2', 't3', 't5']],
    ['ten letters within two edits', 'wondrewall', ['t1']],
    ['ten letters three edits away', 'wxndrewalk', []],
    ['either of two words', 'paranoid exodus', ['t3', 't4']],
    ['an artist word, any case', 'SABBATH', ['t4']],
    ['a term cut at punctuation', 'dots', ['t5']]
  ])('finds by %s', (_case, query, expected) => {
    expect(ids(query).sort()).toEqual(expected);
  });

  it('ranks an exact match above prefix matches', () => {
    expect(ids('thriller')[0]).toBe('t2');
  });

  it('returns the stored fields a track has, and no others', () => {
    const [wonderwall] = searchIndex.search('wonderwall');
    expect(wonderwall).toMatchObject({ id: 't1', title: 'Wonderwall', album: 'Morning Glory', artist: 'Oasis', track: { no: 3, of: 12 }, albumId: 'album-Morning Glory', libraryId: 'lib-on' });
    expect(wonderwall).not.toHaveProperty('href');
    expect(searchIndex.search('paranoid')[0]).toMatchObject({ href: 'http://old/4', offline: 'no' });
  });

  it.each([
    ['a current track', 'wonderwall', ['title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId']],
    ['an old track with its own address', 'paranoid', ['href', 'title', 'album', 'artist', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline']],
    ['a track without a number', 'thriller', ['title', 'album', 'artist', 'trackId', 'albumId', 'artistId', 'libraryId']]
  ])('gives %s as own fields, which a copy of the hit keeps', (_case, query, stored) => {
    const hit = searchIndex.search(query, { prefix: false, fuzzy: false })[0];
    const row = library.find((t) => t.trackId === hit.id) as unknown as Record<string, unknown>;
    expect(Object.keys(hit)).toEqual(['id', 'score', 'terms', 'queryTerms', 'match', ...stored]);
    expect({ ...hit }).toEqual({ id: row.trackId, score: hit.score, terms: hit.terms, queryTerms: hit.queryTerms, match: hit.match, ...Object.fromEntries(stored.map((name) => [name, row[name]])) });
  });

  it('replaces a document indexed again under the same id', () => {
    searchIndex.add(track('t1', 'Champagne Supernova', 'Morning Glory', 'Oasis'));
    expect(searchIndex.documentCount).toBe(library.length);
    expect(ids('wonderwall')).toEqual([]);
    expect(ids('supernova')).toEqual(['t1']);
  });

  it('writes a timing row for every search without waiting for it', async () => {
    searchIndex.search('oasis', { prefix: false });
    searchIndex.search({ queries: ['a'], combineWith: 'AND' } as never);
    // Rows of earlier tests' searches may still land, so look for these two by their text.
    const mine = async () =>
      (await db.logs.toArray()).filter((r) => ['"oasis"', '"unknown"'].some((q) => r.params.includes(`"query":${q}`)));
    await vi.waitFor(async () => expect(await mine()).toHaveLength(2));
    const rows = await mine();
    expect(rows[0]).toMatchObject({ operation: 'SEARCH_INDEX_QUERY', slow: false });
    expect(JSON.parse(rows[0].params)).toEqual({ query: 'oasis', options: { prefix: false } });
    expect(JSON.parse(rows[1].params)).toEqual({ query: 'unknown', options: {} });
    expect(rows[0].duration).toBe(Math.round(rows[0].duration * 100) / 100);
    expect(console.info).toHaveBeenCalledWith('TELEMETRY |', expect.stringMatching(/ms$/), { query: 'oasis', options: { prefix: false } });
  });
});

describe('rebuildSearchIndex', () => {
  it('indexes only tracks of enabled libraries', async () => {
    await db.tracks.bulkAdd([
      track('on', 'Kept', 'A', 'B'),
      track('off', 'Hidden', 'A', 'B', { libraryId: 'lib-off' }),
      track('demo', 'Demo', 'A', 'B', { libraryId: undefined })
    ]);
    await rebuildSearchIndex();
    expect(searchIndex.documentCount).toBe(1);
    expect(ids('kept')).toEqual(['on']);
    expect(ids('hidden')).toEqual([]);
    expect(ids('demo')).toEqual([]);
    expect(console.info).toHaveBeenCalledWith('FuzzySearch tracks index loaded.', 1);
  });

  it('reads the table a page at a time, every enabled track once, whatever the pages hold', async () => {
    // Keys of both libraries interleave, so pages mix them; the last page is full.
    await db.tracks.bulkAdd(Array.from({ length: 12 }, (_, i) => track(`k${String(i).padStart(2, '0')}`, `Song ${i}`, 'A', 'B', { libraryId: i % 3 ? 'lib-on' : 'lib-off' })));
    const pages: string[][] = [];
    for await (const page of enabledTracks(3)) pages.push(page.map((t) => t.trackId));
    expect(pages).toHaveLength(4);
    expect(pages.flat()).toEqual(Array.from({ length: 12 }, (_, i) => i).filter((i) => i % 3).map((i) => `k${String(i).padStart(2, '0')}`));
  });

  it('lets other work run while it indexes a large library', async () => {
    await db.tracks.bulkAdd(Array.from({ length: 10_000 }, (_, i) => track(`t${i}`, `Song number ${i}`, `Album ${i % 500}`, `Artist ${i % 50}`)));
    let timerRan = false;
    // Set once the tracks are read, right before indexing starts.
    vi.mocked(console.debug).mockImplementation(() => void setTimeout(() => (timerRan = true), 0));
    await rebuildSearchIndex();
    expect(timerRan).toBe(true);
    expect(searchIndex.documentCount).toBe(10_000);
  });

  it('lets other work run while it indexes many small pages that are all at hand', async () => {
    searchIndex.removeAll();
    // Turns taken through timers, which take other timers' turns in order.
    vi.stubGlobal('MessageChannel', undefined);
    let timerRan = false;
    setTimeout(() => (timerRan = true), 0);
    try {
      for (let page = 0; page < 2000; page++) await searchIndex.addAll([0, 1, 2, 3, 4].map((i) => track(`p${page}-${i}`, `Song ${page} ${i}`, `Album ${page % 500}`, 'Band')));
    } finally {
      vi.unstubAllGlobals();
    }
    expect(timerRan).toBe(true);
  });

  it('ends with every track indexed once when two rebuilds overlap', async () => {
    await db.tracks.bulkAdd(Array.from({ length: 35 }, (_, i) => track(`t${i}`, `Song ${i}`, 'A', 'B')));
    await Promise.all([rebuildSearchIndex(), rebuildSearchIndex()]);
    expect(searchIndex.documentCount).toBe(35);
  });
});

describe('the track table read in spans, as the readers in workers take it', () => {
  it.each([
    ['hex ids', Array.from({ length: 256 }, (_, i) => `track-${i.toString(16).padStart(2, '0')}`)],
    ['decimal ids', Array.from({ length: 60 }, (_, i) => `track-${i}-1`)],
    ['ids of other shapes', ['a', 'track-', 'track-0', 'track-1', 'track-f', 'track-ff', 'track-g1', 'zz']],
    ['one id', ['track-5']]
  ])('%s: every enabled track once, in key order', async (_case, keys) => {
    await db.tracks.bulkAdd([...keys.map((k, i) => track(k, `Song ${i}`, 'A', 'B')), track('track-7off', 'Off', 'A', 'B', { libraryId: 'lib-off' })]);
    const read: string[] = [];
    for (const span of READER_SPANS) for await (const page of trackPages(db, new Set(['lib-on']), span, 7)) read.push(...page.map((t) => t.trackId));
    expect(read).toEqual([...keys].sort());
  });
});

describe('the track table read by readers in workers', () => {
  const hex = (i: number) => ((i * 2654435761) % 4294967296).toString(16).padStart(8, '0');

  beforeEach(async () => {
    // Every seventh track of a library left out of the index, and a demo row without one.
    const rows = Array.from({ length: 10_000 }, (_, i) => track(`track-${hex(i)}`, `Song ${i}`, 'A', 'B', { libraryId: i % 7 ? 'lib-on' : 'lib-off' }));
    await db.tracks.bulkAdd([...rows, track('demo', 'Demo', 'A', 'B', { libraryId: undefined })]);
    vi.stubGlobal('navigator', { hardwareConcurrency: 4 });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    TrackReadingWorker.failAt = undefined;
    TrackReadingWorker.spans = 0;
  });

  afterEach(() => vi.unstubAllGlobals());

  function recordingFeed() {
    const told = new Map<unknown, string[]>();
    const feed = {
      rows: ({ keys, groups }: GroupPage) => keys.forEach((key, i) => told.set(key, [...(told.get(key) ?? []), groups[i]])),
      done: vi.fn(),
      failed: vi.fn(),
      unused: vi.fn()
    };
    vi.spyOn(libraryCountsOf(db)!, 'feedTracks').mockReturnValue(feed as TrackFeed);
    return { told, feed };
  }

  it('tells the kept counts every row of the table once, with its group, before the index is full', async () => {
    vi.stubGlobal('Worker', TrackReadingWorker);
    const { told, feed } = recordingFeed();
    let countedWhenDone = -1;
    feed.done.mockImplementation(() => (countedWhenDone = told.size));
    await rebuildSearchIndex();
    expect(searchIndex.documentCount).toBe(10_000 - Math.ceil(10_000 / 7));
    const stored = await db.tracks.toArray();
    expect(countedWhenDone).toBe(stored.length);
    expect(Object.fromEntries(told)).toEqual(Object.fromEntries(stored.map((row) => [row.trackId, [groupOf('tracks', row as unknown as Record<string, unknown>)]])));
    expect(feed.done).toHaveBeenCalledOnce();
    expect(feed.failed).not.toHaveBeenCalled();
  });

  it('gives the counts back their own read when a reader fails, and indexes every track itself', async () => {
    vi.stubGlobal('Worker', TrackReadingWorker);
    TrackReadingWorker.failAt = 3;
    const { feed } = recordingFeed();
    await rebuildSearchIndex();
    expect(searchIndex.documentCount).toBe(10_000 - Math.ceil(10_000 / 7));
    expect(feed.failed).toHaveBeenCalledOnce();
    expect(feed.done).not.toHaveBeenCalled();
  });

  it.each<[string, boolean]>([
    ['a large table to readers in workers', false],
    ['a small one to the page', true]
  ])('hands %s by the kept counts', async (_case, small) => {
    vi.stubGlobal('Worker', TrackReadingWorker);
    if (small) await db.tracks.where(':id').aboveOrEqual('track-8').delete();
    const kept = libraryCountsOf(db)!;
    const stop = kept.follow(() => {});
    await vi.waitFor(() => expect(kept.ready).toBe(true));
    await rebuildSearchIndex();
    stop();
    kept.forget();
    expect(TrackReadingWorker.spans > 0).toBe(!small);
    expect(searchIndex.documentCount).toBe(await db.tracks.where('libraryId').equals('lib-on').count());
  });

  it('gives the counts back their own read, unused, when the table is too small for readers', async () => {
    vi.stubGlobal('Worker', TrackReadingWorker);
    await db.tracks.where(':id').aboveOrEqual('track-8').delete();
    const { feed } = recordingFeed();
    await rebuildSearchIndex();
    expect(TrackReadingWorker.spans).toBe(0);
    expect(searchIndex.documentCount).toBe(await db.tracks.where('libraryId').equals('lib-on').count());
    expect(feed.unused).toHaveBeenCalledOnce();
    expect([feed.done, feed.failed].map((end) => end.mock.calls.length)).toEqual([0, 0]);
  });
});

// A reader in the page's place: reads its span over a connection of its own and answers as
// the real reader does; the span `failAt` fails instead.
class TrackReadingWorker {
  static failAt: number | undefined;
  static spans = 0;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  postMessage({ enabled, span, counted }: { enabled: string[]; span: KeySpan; counted: boolean }) {
    const reader = createLibraryDb(db.name);
    const failing = TrackReadingWorker.spans++ === TrackReadingWorker.failAt;
    void (async () => {
      if (failing) return this.onmessage?.({ data: { error: 'disk gone' } });
      for await (const { tracks, others } of splitTrackPages(reader, new Set(enabled), span)) {
        const left = counted ? { keys: others.map((row) => row.trackId), groups: others.map((row) => groupOf('tracks', row as unknown as Record<string, unknown>)) } : undefined;
        this.onmessage?.({ data: { rows: tracks.map((row) => indexedFieldsOf(row as unknown as Record<string, unknown>)), others: left } });
      }
      reader.close();
      this.onmessage?.({ data: { done: true } });
    })();
  }
  terminate() {}
}
