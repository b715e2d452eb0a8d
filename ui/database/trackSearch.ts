// What the track search index holds and how its hits look: the fields it searches, those a hit
// carries, the default search options, and the hit of a track.
import { assignHit, pickDefined, pickedFields, type HitStore, type HitStoreMaker, type MatchShape, type SearchOptions, type SearchResult } from './textIndex';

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

/** Whether a row carries exactly the eight stored fields current rows have, its album's as text. */
function hasCommonFields(row: Record<string, unknown>, id: string): boolean {
  return (
    row.href === undefined &&
    row.offline === undefined &&
    row.title !== undefined &&
    row.track !== undefined &&
    row.trackId === id &&
    typeof row.album === 'string' &&
    typeof row.artist === 'string' &&
    typeof row.albumId === 'string' &&
    typeof row.artistId === 'string' &&
    typeof row.libraryId === 'string'
  );
}

/** What the tracks of one album share, kept once for the whole album. */
class AlbumFields {
  constructor(
    readonly album: string,
    readonly artist: string,
    readonly albumId: string,
    readonly artistId: string,
    readonly libraryId: string
  ) {}

  holds(row: Record<string, unknown>): boolean {
    return row.album === this.album && row.artist === this.artist && row.albumId === this.albumId && row.artistId === this.artistId && row.libraryId === this.libraryId;
  }
}

/**
 * The stored fields of tracks, one list per field by document number, what an album shares in
 * one object for all its tracks: a search of many hits reads them in document order straight
 * through, where one object per track lay scattered in memory and each waited on it. A hit is
 * one literal of the fields. Rows of another shape keep their own copy.
 */
class TrackFields implements HitStore {
  #titles: unknown[] = [];
  #tracks: unknown[] = [];
  /** Undefined where the row keeps its own copy. */
  #albums: (AlbumFields | undefined)[] = [];
  #own = new Map<number, Record<string, unknown>>();
  /** Track ids are hashes, so an album's tracks come in any order: its fields are found by its id. */
  #byAlbumId = new Map<string, AlbumFields>();
  #last: AlbumFields | undefined;

  add(doc: number, id: string, row: Record<string, unknown>): void {
    if (!hasCommonFields(row, id)) {
      this.#own.set(doc, pickDefined(row, STORED_FIELDS));
      this.#titles[doc] = this.#tracks[doc] = this.#albums[doc] = undefined;
      return;
    }
    let album = this.#last;
    if (album === undefined || !album.holds(row)) {
      album = this.#byAlbumId.get(row.albumId as string);
      if (album === undefined || !album.holds(row)) {
        album = new AlbumFields(row.album as string, row.artist as string, row.albumId as string, row.artistId as string, row.libraryId as string);
        this.#byAlbumId.set(album.albumId, album);
      }
      this.#last = album;
    }
    this.#titles[doc] = row.title;
    this.#tracks[doc] = row.track;
    this.#albums[doc] = album;
  }

  remove(doc: number): void {
    this.#titles[doc] = this.#tracks[doc] = this.#albums[doc] = undefined;
    this.#own.delete(doc);
  }

  /** A hit: its id, score and matches, then the stored fields the track has, in the order of `STORED_FIELDS`. */
  hit(doc: number, id: string, score: number, shape: MatchShape): SearchResult {
    const album = this.#albums[doc];
    if (album === undefined) return assignHit(id, score, shape, this.#own.get(doc)!);
    const { terms, queryTerms, match } = shape;
    return {
      id,
      score,
      terms,
      queryTerms,
      match,
      title: this.#titles[doc],
      album: album.album,
      artist: album.artist,
      track: this.#tracks[doc],
      trackId: id,
      albumId: album.albumId,
      artistId: album.artistId,
      libraryId: album.libraryId
    };
  }
}

/** The store of the track index's hits; an index storing other fields copies them. */
export const trackHits: HitStoreMaker = (storeFields) => (storeFields === STORED_FIELDS ? new TrackFields() : pickedFields(storeFields));
