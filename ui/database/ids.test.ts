import { describe, expect, it } from 'vitest';
import {
  albumArtistIdOf,
  albumIdOf,
  albumPassArtists,
  generateId,
  trackArtistIdOf,
  trackIdOf,
  type IdTags
} from './ids';

describe('generateId', () => {
  it.each([
    ['abc', 'track', 'track-00017862'],
    ['abc', undefined, 'item-00017862'],
    ['a', 'album', 'album-00000061'],
    // hashes to -2^31, whose magnitude still fits eight digits
    ['jiskoe\\/', 'artist', 'artist-80000000'],
    // UTF-16 code units, not code points: the emoji counts as two
    ['😀', 'x', 'x-001b0d63'],
  ])('%j with prefix %j gives %s', (text, prefix, id) => {
    expect(prefix === undefined ? generateId(text) : generateId(text, prefix)).toBe(id);
  });

  it.each([[''], [undefined], [null]])('refuses the empty source %j', (text) => {
    expect(() => generateId(text as string)).toThrow('Cannot generate an id from an empty source.');
  });
});

describe('record ids', () => {
  const tagged: IdTags = {
    title: 'Song',
    album: 'Record',
    albumartist: 'Band',
    musicbrainz_trackid: 'mb-track',
    musicbrainz_releasegroupid: 'mb-group',
    musicbrainz_albumartistid: ['mb-band', 'mb-other'],
    musicbrainz_artistid: ['mb-singer']
  };
  const untagged: IdTags = { title: 'Song', album: 'Record', albumartist: 'Band', artists: ['Singer', 'Guest'] };

  it('prefer the MusicBrainz ids of the tags', () => {
    expect(trackIdOf(tagged)).toBe('track-mb-track');
    expect(albumIdOf(tagged)).toBe('album-mb-group');
    expect(albumArtistIdOf(tagged)).toBe('artist-mb-band');
    expect(trackArtistIdOf(tagged)).toBe('artist-mb-singer');
  });

  it('hash descriptive texts otherwise', () => {
    expect(trackIdOf(untagged)).toBe(generateId('Band-Record-Song', 'track'));
    expect(albumIdOf(untagged)).toBe(generateId('Band-Record', 'album'));
    expect(albumArtistIdOf(untagged)).toBe(generateId('Band', 'artist'));
    expect(trackArtistIdOf(untagged)).toBe(generateId('Singer', 'artist'));
  });

  it('let missing parts enter the hash as "undefined", so untagged tracks share ids', () => {
    expect(trackIdOf({ title: 'Intro' })).toBe(generateId('undefined-undefined-Intro', 'track'));
    expect(trackIdOf({ title: 'Intro', artist: 'A' })).toBe(trackIdOf({ title: 'Intro', artist: 'B' }));
  });

  it.each([
    [{ albumartists: ['Listed'], albumartist: 'Single', artist: 'Artist', album: 'X' }, 'Listed-X'],
    [{ albumartists: [], albumartist: 'Single', artist: 'Artist', album: 'X' }, 'Single-X'],
    [{ artist: 'Artist', album: 'X' }, 'Artist-X']
  ])('take the album artist from the first usable tag (%j)', (tags, text) => {
    expect(albumIdOf(tags)).toBe(generateId(text, 'album'));
  });

  it('fail without an album artist or a track artist', () => {
    expect(() => albumArtistIdOf({ album: 'X' })).toThrow('Cannot generate an id from an empty source.');
    expect(() => trackArtistIdOf({ title: 'Lonely' })).toThrow('Missing artist data for track: Lonely');
    expect(() => trackArtistIdOf({})).toThrow('Missing artist data for track: Unknown');
  });

  it('fall back from an empty artist list to the artist tag', () => {
    expect(trackArtistIdOf({ artists: [], artist: 'Solo', musicbrainz_artistid: [] })).toBe(generateId('Solo', 'artist'));
  });
});

describe('albumPassArtists', () => {
  it('lists the album artist, then each track artist by position, later rows replacing earlier', () => {
    const first: IdTags = { albumartist: 'Band', musicbrainz_albumartistid: ['mb-band'] };
    const rows = albumPassArtists(
      first,
      [
        { artists: ['Band', 'Guest'], musicbrainz_artistid: ['mb-band'] },
        { artists: ['Guest'], musicbrainz_artistid: [] }
      ],
      'lib-1'
    );
    expect(rows).toEqual([
      { artistId: 'artist-mb-band', name: 'Band', musicbrainz_artistid: 'mb-band', libraryId: 'lib-1' },
      { artistId: generateId('Guest', 'artist'), name: 'Guest', libraryId: 'lib-1' }
    ]);
  });
});
