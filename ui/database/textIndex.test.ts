import MiniSearch from 'minisearch';
import { describe, expect, it } from 'vitest';
import { makeCorpus } from './testing/corpus';
import { TextIndex, type Query, type SearchOptions, type SearchResult } from './textIndex';

const FIELDS = ['title', 'album', 'artist'];
const STORED = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline'];
const DEFAULTS: SearchOptions = { prefix: true, fuzzy: 0.2, maxFuzzy: 6, combineWith: 'OR' };

function both(documents: object[]) {
  const ours = new TextIndex<object>({ idField: 'trackId', fields: FIELDS, storeFields: STORED, searchOptions: DEFAULTS });
  const reference = new MiniSearch<object>({ idField: 'trackId', fields: FIELDS, storeFields: STORED, searchOptions: DEFAULTS as never });
  for (const d of documents) ours.add(d);
  reference.addAll(documents);
  return { ours, reference };
}

/** Same hits with the same scores, terms and stored fields; order may differ only among equal scores. */
function expectSameHits(ours: SearchResult[], theirs: SearchResult[], label: string) {
  expect(ours.map((h) => h.id).sort(), label).toEqual(theirs.map((h) => h.id).sort());
  const reference = new Map(theirs.map((h) => [h.id, h]));
  const normal = (h: SearchResult) => ({ ...h, score: 0, terms: [...h.terms].sort() });
  for (const hit of ours) {
    const their = reference.get(hit.id)!;
    expect(hit.score, `${label}: score of ${hit.id}`).toBeCloseTo(their.score, 9);
    expect(normal(hit), `${label}: ${hit.id}`).toEqual(normal(their));
  }
  for (let i = 1; i < ours.length; i++) {
    const before = reference.get(ours[i - 1].id)!.score;
    const after = reference.get(ours[i].id)!.score;
    expect(before, `${label}: order at ${i}`).toBeGreaterThanOrEqual(after - 1e-9 * Math.abs(after));
  }
}

const track = (trackId: string, fields: Record<string, unknown>) => ({ trackId, albumId: 'album-1', libraryId: 'lib', ...fields });

// Small cases where tokenizing and field lengths are easy to get wrong.
const tricky = [
  track('t1', { title: 'Love Love love', album: 'Songs (Live)', artist: 'The Lovers', track: { no: 1, of: 9 } }),
  track('t2', { title: '(Live) at the Café', album: 'Live!', artist: 'Björk' }),
  track('t3', { title: 'Constructor', album: 'toString', artist: 'hasOwnProperty' }),
  track('t4', { title: '1999', album: '2', artist: 42 }),
  track('t5', { title: 'Кино — Группа крови', album: 'Группа крови', artist: 'Кино' }),
  track('t6', { title: 'ラブソング', album: undefined, artist: null }),
  track('t7', { title: 'Lovely day…   ', album: 'Day & Night', artist: 'Bill Withers', href: 'http://old/7', offline: 1 }),
  track('t8', { title: 'Loveless', album: 'Loveless', artist: 'My Bloody Valentine' })
];

const corpus = makeCorpus({ tracks: 4000, words: 3000, seed: 7, artists: 300 });
const q = corpus.queries;

const QUERIES: [string, Query][] = [
  ['a common word', q.common],
  ['a three-letter prefix', q.prefix],
  ['a misspelt ten-letter word', q.misspelt],
  ['two words', q.twoWords],
  ['an artist name', q.artist],
  ['a word repeated', `${q.common} ${q.common}`],
  ['a word and its own prefix', `${q.common} ${q.common.slice(0, 3)}`],
  ['no term at all', '!! …'],
  ['a word nobody uses', 'xqzzvk'],
  ['a combination object', { queries: [q.common, q.prefix], combineWith: 'AND' }]
];

const OPTIONS: [string, SearchOptions][] = [
  ['the defaults', {}],
  ['no prefix', { prefix: false }],
  ['no fuzzy', { fuzzy: false }],
  ['a fixed edit distance', { fuzzy: 2, prefix: false }],
  ['AND', { combineWith: 'AND' }],
  ['AND_NOT', { combineWith: 'AND_NOT' }],
  ['one field, boosted', { fields: ['artist'], boost: { artist: 3 } }],
  ['other weights and a filter', { weights: { prefix: 0.9 }, filter: (r) => r.id.endsWith('1') }]
];

describe('the text index ranks as MiniSearch does', () => {
  const generated = both(corpus.tracks);

  it.each(QUERIES.flatMap(([name, query]) => OPTIONS.map(([optionName, options]) => [`${name} (${optionName})`, query, options] as const)))(
    'on a generated library: %s',
    (label, query, options) => {
      expectSameHits(generated.ours.search(query, options), generated.reference.search(query as never, options as never) as SearchResult[], label);
    }
  );

  it.each([['love'], ['live'], ['café'], ['lov'], ['constructor tostring'], ['1999 2'], ['группа'], ['кров'], ['ラブソング'], ['lovely  lovless'], ['42']])(
    'on tricky titles: %s',
    (query) => {
      const { ours, reference } = both(tricky);
      expectSameHits(ours.search(query), reference.search(query) as SearchResult[], query);
    }
  );

  it('shows each search its own query terms where hits of earlier searches met the same terms', () => {
    const { ours, reference } = both(tricky);
    for (const query of ['lov', 'love', 'lovel', 'love lov', 'lov love', 'live love', 'lov']) expectSameHits(ours.search(query), reference.search(query) as SearchResult[], query);
  });

  it('finds the terms added after a search as if they had all come at once', () => {
    const half = corpus.tracks.length / 2;
    const { ours } = both(corpus.tracks.slice(0, half));
    for (const [, query] of QUERIES) ours.search(query);
    for (const d of corpus.tracks.slice(half)) ours.add(d);
    for (const [name, query] of QUERIES) expectSameHits(ours.search(query), generated.reference.search(query as never) as SearchResult[], name);
  });

  it.each([
    ['every document settled', 1, 0, false],
    ['the first half settled, the rest added after', 0.5, 0, false],
    ['the first half settled, the rest and new texts of earlier ones added after', 0.5, 300, false],
    ['the first half settled, the rest and new texts added, all settled again', 0.5, 300, true]
  ])('finds as MiniSearch does with %s', (_case, share, replaced, settleAgain) => {
    // As a rebuild ends: the terms merged, the postings packed, the search warmed up.
    const settle = (index: TextIndex<object>) => {
      while (index.mergePendingTerms());
      for (let step = 0; index.warmUp(step); step++);
    };
    const documents = corpus.tracks;
    // New texts for some early documents: another document's title, and an artist of their own.
    const replacements = documents.slice(0, replaced).map((d, i) => ({ ...d, title: documents[documents.length - 1 - i].title, artist: `Replaced ${i % 7}` }));
    const first = Math.round(documents.length * share);
    const { ours } = both(documents.slice(0, first));
    settle(ours);
    for (const d of [...documents.slice(first), ...replacements]) ours.add(d);
    if (settleAgain) settle(ours);
    const { reference } = both([...replacements, ...documents.slice(replaced)]);
    for (const [name, query] of [...QUERIES, ['a replaced artist', 'replaced'] as [string, Query]]) expectSameHits(ours.search(query), reference.search(query as never) as SearchResult[], name);
  });

  it('finds as MiniSearch does when documents come while its postings are being packed', () => {
    // Large enough that packing a field takes more than one step, and each document added
    // between two steps meets a packing under way.
    const large = makeCorpus({ tracks: 8000, words: 5000, seed: 5, artists: 500 });
    const { ours, reference } = both(large.tracks.slice(0, 7000));
    reference.addAll(large.tracks.slice(7000));
    for (const d of large.tracks.slice(7000)) {
      ours.mergePendingTerms();
      ours.add(d);
    }
    while (ours.mergePendingTerms());
    for (const query of Object.values(large.queries)) expectSameHits(ours.search(query), reference.search(query) as SearchResult[], query);
  });

  it('finds as MiniSearch does in a vocabulary large enough to be merged while documents come', () => {
    const large = makeCorpus({ tracks: 6000, words: 6000, seed: 3, artists: 500 });
    const { ours, reference } = both(large.tracks);
    for (const query of Object.values(large.queries)) expectSameHits(ours.search(query), reference.search(query) as SearchResult[], query);
  });

  it('finds as MiniSearch does after being emptied and filled again with the same values in another order', () => {
    const reversed = [...tricky].reverse();
    const { ours } = both(tricky);
    ours.removeAll();
    for (const d of reversed) ours.add(d);
    const { reference } = both(reversed);
    for (const query of ['love', 'loveless', 'live', 'кино', 'day']) expectSameHits(ours.search(query), reference.search(query) as SearchResult[], query);
  });

  it.each([
    ['a filter', (again: () => unknown): SearchOptions => ({ filter: () => (again(), true) })],
    ['a fuzzy option', (again: () => unknown): SearchOptions => ({ fuzzy: () => (again(), 0.2) })]
  ])('gives the same hits when %s searches the same index again', (_case, options) => {
    const query = `${q.common} ${q.prefix}`;
    const alone = generated.ours.search(query);
    const hits = generated.ours.search(query, options(() => generated.ours.search(q.twoWords)));
    expect(hits.map((h) => [h.id, h.score, h.terms, h.queryTerms, h.match])).toEqual(alone.map((h) => [h.id, h.score, h.terms, h.queryTerms, h.match]));
  });

  it('searches as before after a filter threw part way through many hits', () => {
    const query = q.prefix;
    const before = generated.ours.search(query);
    expect(before.length * 16).toBeGreaterThanOrEqual(corpus.tracks.length);
    let seen = 0;
    const stopHalfWay = () => {
      if (++seen > before.length / 2) throw new Error('stop');
      return true;
    };
    expect(() => generated.ours.search(query, { filter: stopHalfWay })).toThrow('stop');
    expectSameHits(generated.ours.search(query), generated.reference.search(query) as SearchResult[], query);
  });

  it.each([3, 300])('keeps equal scores in the order the documents were added (%i of them)', (count) => {
    // Every tenth scores higher; the rest tie. Many hits are sorted another way than a few.
    const ids = Array.from({ length: count }, (_, i) => `d${i}`);
    const { ours } = both(ids.map((id, i) => track(id, { title: i % 10 === 5 ? 'same' : 'same words' })));
    const expected = [...ids.filter((_, i) => i % 10 === 5), ...ids.filter((_, i) => i % 10 !== 5)];
    expect(ours.search('same').map((h) => h.id)).toEqual(expected);
  });
});

describe('the text index', () => {
  it('replaces a document added again: the old text is gone, the new one is found', () => {
    const { ours } = both(tricky);
    ours.add(track('t1', { title: 'Champagne Supernova', album: 'Morning Glory', artist: 'Oasis' }));
    expect(ours.documentCount).toBe(tricky.length);
    expect(ours.search('lovers').map((h) => h.id)).toEqual([]);
    expect(ours.search('supernova').map((h) => h.id)).toEqual(['t1']);
  });

  it('is empty after removing all, and takes documents again', () => {
    const { ours } = both(tricky);
    ours.removeAll();
    expect(ours.documentCount).toBe(0);
    expect(ours.search('love')).toEqual([]);
    ours.add(track('x', { title: 'Love again' }));
    expect(ours.search('love').map((h) => h.id)).toEqual(['x']);
  });

  it('shows the terms of what it holds now, after being emptied and filled again', () => {
    const ours = new TextIndex<object>({ idField: 'trackId', fields: FIELDS });
    ours.add(track('old', { title: 'Love' }));
    ours.add(track('older', { title: 'Love', artist: 'Lovers' }));
    expect(ours.search('love', { prefix: true }).find((h) => h.id === 'older')).toMatchObject({ terms: ['love', 'lovers'], match: { love: ['title'], lovers: ['artist'] } });
    ours.removeAll();
    ours.add(track('new', { title: 'Hate' }));
    ours.add(track('newer', { title: 'Hate', artist: 'Haters' }));
    const hits = ours.search('hate', { prefix: true });
    expect(hits.find((h) => h.id === 'new')).toMatchObject({ terms: ['hate'], queryTerms: ['hate'], match: { hate: ['title'] } });
    expect(hits.find((h) => h.id === 'newer')).toMatchObject({ terms: ['hate', 'haters'], queryTerms: ['hate'], match: { hate: ['title'], haters: ['artist'] } });
  });

  it('refuses a document without an id, and an unknown combination', () => {
    const { ours } = both(tricky);
    expect(() => ours.add({ title: 'no id' })).toThrow('"trackId"');
    expect(() => ours.search('love', { combineWith: 'XOR' as never })).toThrow('Invalid combination operator: XOR');
  });
});
