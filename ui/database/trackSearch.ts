// What the track search index holds and how its hits look: the fields it searches, those a hit
// carries, the default search options, and the hit of a track.
import type { MatchShape, SearchOptions, SearchResult } from './textIndex';

export const SEARCHED_FIELDS = ['title', 'album', 'artist'];
export const STORED_FIELDS = ['href', 'title', 'album', 'artist', 'track', 'trackId', 'albumId', 'artistId', 'libraryId', 'offline'];

export const DEFAULT_SEARCH_OPTIONS: SearchOptions = {
  prefix: true,
  fuzzy: 0.2,
  maxFuzzy: 6,
  combineWith: 'OR'
};

/**
 * A hit: its id, score and matches, then the stored fields the track has, in the order above.
 * Current rows carry the same eight stored fields, and a literal of them is made far faster
 * than the fields are copied one by one.
 */
export function buildTrackHit(id: string, score: number, { terms, queryTerms, match }: MatchShape, stored: Record<string, unknown>): SearchResult {
  const { title, album, artist, track, trackId, albumId, artistId, libraryId } = stored;
  if (
    stored.href === undefined &&
    stored.offline === undefined &&
    title !== undefined &&
    album !== undefined &&
    artist !== undefined &&
    track !== undefined &&
    trackId !== undefined &&
    albumId !== undefined &&
    artistId !== undefined &&
    libraryId !== undefined
  ) {
    return { id, score, terms, queryTerms, match, title, album, artist, track, trackId, albumId, artistId, libraryId };
  }
  return Object.assign({ id, score, terms, queryTerms, match }, stored);
}
