// What the track search index holds and how its hits look: the fields it searches, those a hit
// carries, the default search options, and the hit of a track.
import { pickDefined, type HitStore, type MatchShape, type SearchOptions, type SearchResult } from './textIndex';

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

/**
 * The stored fields of tracks, for hits: current rows carry the same eight, kept in one array per
 * field by document number (a search reads them in document order, and a literal of them is made
 * far faster than fields are copied one by one); other rows keep their defined fields, copied.
 */
export class TrackHitStore implements HitStore {
  #title: unknown[] = [];
  #album: unknown[] = [];
  #artist: unknown[] = [];
  #track: unknown[] = [];
  #trackId: unknown[] = [];
  #albumId: unknown[] = [];
  #artistId: unknown[] = [];
  #libraryId: unknown[] = [];
  #other: (Record<string, unknown> | undefined)[] = [];

  keep(record: Record<string, unknown>, storeFields: string[]): void {
    const common = storeFields === STORED_FIELDS && hasCommonFields(record);
    this.#title.push(common ? record.title : undefined);
    this.#album.push(common ? record.album : undefined);
    this.#artist.push(common ? record.artist : undefined);
    this.#track.push(common ? record.track : undefined);
    this.#trackId.push(common ? record.trackId : undefined);
    this.#albumId.push(common ? record.albumId : undefined);
    this.#artistId.push(common ? record.artistId : undefined);
    this.#libraryId.push(common ? record.libraryId : undefined);
    this.#other.push(common ? undefined : pickDefined(record, storeFields));
  }

  drop(doc: number): void {
    for (const column of [this.#title, this.#album, this.#artist, this.#track, this.#trackId, this.#albumId, this.#artistId, this.#libraryId, this.#other]) column[doc] = undefined;
  }

  /** A hit: its id, score and matches, then the stored fields the track has, in the order above. */
  hit(doc: number, id: string, score: number, { terms, queryTerms, match }: MatchShape): SearchResult {
    const other = this.#other[doc];
    if (other !== undefined) return Object.assign({ id, score, terms, queryTerms, match }, other);
    return {
      id,
      score,
      terms,
      queryTerms,
      match,
      title: this.#title[doc],
      album: this.#album[doc],
      artist: this.#artist[doc],
      track: this.#track[doc],
      trackId: this.#trackId[doc],
      albumId: this.#albumId[doc],
      artistId: this.#artistId[doc],
      libraryId: this.#libraryId[doc]
    };
  }
}
