// Record ids. Other devices compute the same ids from the same tags, so the rules are fixed.
import type { ArtistRecord } from './schema';

export const EMPTY_SOURCE_ERROR = 'Cannot generate an id from an empty source.';

/** The prefix, "-" and the eight hex digits of a 31-multiplier hash of the text's UTF-16 units. */
export function generateId(source: string | null | undefined, prefix = 'item'): string {
  if (source === undefined || source === null || source === '') throw new Error(EMPTY_SOURCE_ERROR);
  let h = 0;
  for (let i = 0; i < source.length; i++) h = ((h << 5) - h + source.charCodeAt(i)) | 0;
  return `${prefix}-${Math.abs(h).toString(16).padStart(8, '0')}`;
}

/** The tag fields the id rules read. */
export interface IdTags {
  title?: string;
  artist?: string;
  artists?: string[];
  album?: string;
  albumartist?: string;
  albumartists?: string[];
  musicbrainz_trackid?: string;
  musicbrainz_releasegroupid?: string;
  musicbrainz_artistid?: string[];
  musicbrainz_albumartistid?: string[];
}

function present(value: string | undefined): value is string {
  return value !== undefined && value !== null && value !== '';
}

// A missing part enters the hashed text as the word "undefined", as it always has.
export function trackIdOf(tags: IdTags): string {
  if (present(tags.musicbrainz_trackid)) return `track-${tags.musicbrainz_trackid}`;
  return generateId(`${tags.albumartist}-${tags.album}-${tags.title}`, 'track');
}

/** The album artist's name: first album-artist entry, else the album artist, else the artist. */
export function albumArtistNameOf(first: IdTags): string | undefined {
  const listed = first.albumartists?.[0];
  if (present(listed)) return listed;
  if (present(first.albumartist)) return first.albumartist;
  return present(first.artist) ? first.artist : undefined;
}

export function albumIdOf(first: IdTags): string {
  if (present(first.musicbrainz_releasegroupid)) return `album-${first.musicbrainz_releasegroupid}`;
  return generateId(`${albumArtistNameOf(first)}-${first.album}`, 'album');
}

/** Fails with the empty-source error when the tags name no album artist. */
export function albumArtistIdOf(first: IdTags): string {
  const mbid = first.musicbrainz_albumartistid?.[0];
  if (present(mbid)) return `artist-${mbid}`;
  return generateId(albumArtistNameOf(first), 'artist');
}

export function trackArtistIdOf(track: IdTags): string {
  const mbid = track.musicbrainz_artistid?.[0];
  if (present(mbid)) return `artist-${mbid}`;
  const listed = track.artists?.[0];
  if (present(listed)) return generateId(listed, 'artist');
  if (present(track.artist)) return generateId(track.artist, 'artist');
  throw new Error(`Missing artist data for track: ${present(track.title) ? track.title : 'Unknown'}`);
}

/**
 * The artist rows of one album pass: the album artist first, then every named artist of every
 * track; a later row with the same id replaces an earlier one.
 */
export function albumPassArtists(first: IdTags, tracks: IdTags[], libraryId?: string): ArtistRecord[] {
  const rows = new Map<string, ArtistRecord>();
  const albumArtist: ArtistRecord = { artistId: albumArtistIdOf(first), name: albumArtistNameOf(first)! };
  if (first.musicbrainz_albumartistid) albumArtist.musicbrainz_artistid = first.musicbrainz_albumartistid;
  if (libraryId !== undefined) albumArtist.libraryId = libraryId;
  rows.set(albumArtist.artistId, albumArtist);
  for (const track of tracks) {
    const names = track.artists ?? [];
    names.forEach((name, i) => {
      const mbid = track.musicbrainz_artistid?.[i];
      const row: ArtistRecord = {
        artistId: present(mbid) ? `artist-${mbid}` : generateId(name, 'artist'),
        name
      };
      if (present(mbid)) row.musicbrainz_artistid = mbid;
      if (libraryId !== undefined) row.libraryId = libraryId;
      rows.delete(row.artistId);
      rows.set(row.artistId, row);
    });
  }
  return [...rows.values()];
}
