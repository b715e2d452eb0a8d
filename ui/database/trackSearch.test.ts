import { describe, expect, it } from 'vitest';
import { TextIndex, type SearchResult } from './textIndex';
import { DEFAULT_SEARCH_OPTIONS, SEARCHED_FIELDS, STORED_FIELDS, trackHits } from './trackSearch';

const index = (hitStore?: typeof trackHits) =>
  new TextIndex<object>({ idField: 'trackId', fields: SEARCHED_FIELDS, storeFields: STORED_FIELDS, searchOptions: DEFAULT_SEARCH_OPTIONS, hitStore });

const row = (trackId: string, title: string, album: string, extra: Record<string, unknown> = {}) => ({
  trackId,
  title,
  album,
  artist: `${album} Band`,
  albumId: `album-${album}`,
  artistId: `artist-${album}`,
  libraryId: 'lib',
  track: { no: 1, of: 2 },
  ...extra
});

// Albums that alternate, a track added again on another album, an album id shared by two albums,
// rows of other shapes, and the same names again after emptying.
const added = [
  row('t1', 'Blue Song', 'Blue'),
  row('t2', 'Blue Tune', 'Blue'),
  row('t3', 'Red Song', 'Red'),
  row('t4', 'Blue Again', 'Blue'),
  row('t5', 'Blue Same Name', 'Blue', { albumId: 'album-other' }),
  row('t2', 'Blue Tune Moved', 'Red'),
  row('t6', 'Old Song', 'Blue', { href: 'http://old/6', offline: 1 }),
  row('t7', 'Song Without Number', 'Blue', { track: undefined }),
  row('t8', 'Numbered Song', 'Blue', { albumId: 8 }),
  row('t9', 'Green Song', 'Green', { albumId: 'album-Blue' }),
  row('t10', 'Blue Last Song', 'Blue')
];

const own = (hits: SearchResult[]) => hits.map((hit) => [Object.keys(hit), { ...hit }]);

describe('track hits', () => {
  it('carry the same own fields, in the same order, as hits copied from each row', () => {
    const tracks = index(trackHits);
    const copied = index();
    const both = (run: (i: TextIndex<object>) => void) => [tracks, copied].forEach(run);
    both((i) => added.forEach((r) => i.add(r)));
    for (const query of ['song', 'blue', 'red band', 'tune', 'numbered'])
      expect(own(tracks.search(query)), query).toEqual(own(copied.search(query)));
    both((i) => i.removeAll());
    both((i) => [...added].reverse().forEach((r) => i.add(r)));
    for (const query of ['song', 'blue', 'red']) expect(own(tracks.search(query)), `${query}, filled again`).toEqual(own(copied.search(query)));
  });
});
