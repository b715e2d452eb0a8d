// What the track search index holds and how its hits look: the fields it searches, those a hit
// carries, the default search options, and the hit of a track.
import { pickDefined, type MatchShape, type SearchOptions, type SearchResult } from './textIndex';

export const SEARCHED_FIELDS = ['title', 'album', 'artist'];
export const STORED_FIELDS = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline'];

/** Every field of a track the index reads: its id, the searched and the stored fields. */
const INDEXED_FIELDS = [...new Set(['trackId', ...SEARCHED_FIELDS, ...STORED_FIELDS])];

/** What the index needs of a track row, so that less of it crosses from a worker. */
export function indexedFieldsOf(row: Record<string, unknown>): Record<string, unknown> {
  return pickDefined(row, INDEXED_FIELDS);
}

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = {
  prefix: true,
  fuzzy: 0.2,
  maxFuzzy: 6,
  combineWith: 'OR'
};

/** Whether a row carries exactly the eight stored fields current rows have. */
function hasCommonFields(row: Record<string, unknown>): boolean {
  return (
    row.href === undefined &&
    row.offline === undefined &&
    row.title !== undefined &&
    row.album !== undefined &&
    row.artist !== undefined &&
    row.track !== undefined &&
    row.trackId !== undefined &&
    row.albumId !== undefined &&
    row.artistId !== undefined &&
    row.libraryId !== undefined
  );
}

/** The eight stored fields current rows carry; a hit is made from them without checking them again. */
class CommonFields {
  constructor(
    readonly title: unknown,
    readonly album: unknown,
    readonly artist: unknown,
    readonly track: unknown,
    readonly trackId: unknown,
    readonly albumId: unknown,
    readonly artistId: unknown,
    readonly libraryId: unknown
  ) {}
}

/** The stored fields of a track; the common eight in one object of a known shape, as for its hit. */
export function pickTrackFields(record: Record<string, unknown>, storeFields: string[]): Record<string, unknown> {
  if (storeFields !== STORED_FIELDS || !hasCommonFields(record)) return pickDefined(record, storeFields);
  const { title, album, artist, track, trackId, albumId, artistId, libraryId } = record;
  return new CommonFields(title, album, artist, track, trackId, albumId, artistId, libraryId) as unknown as Record<string, unknown>;
}

/**
 * A hit: its id, score and matches, then the stored fields the track has, in the order above.
 * Current rows carry the same eight stored fields, and a literal of them is made far faster
 * than the fields are copied one by one.
 */
export function buildTrackHit(id: string, score: number, { terms, queryTerms, match }: MatchShape, stored: Record<string, unknown>): SearchResult {
  if (!(stored instanceof CommonFields)) return Object.assign({ id, score, terms, queryTerms, match }, stored);
  const { title, album, artist, track, trackId, albumId, artistId, libraryId } = stored;
  return { id, score, terms, queryTerms, match, title, album, artist, track, trackId, albumId, artistId, libraryId };
}
