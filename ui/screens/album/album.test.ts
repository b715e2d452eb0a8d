import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type AlbumRecord } from '../../database/db';
import { album, clearDb, track } from '../testing/fixtures';
import { bylineParts, discsLabel, isIdentified, kindLabel, spotifyLink } from './albumInfo';
import { loadAlbumPage, loadArtistPage } from './load';

const MBID = '3b6a1c2e-1f0a-4c6e-9d7b-2a1e5f4c3d2b';

describe('album information', () => {
  it.each([
    [1, '1 disc'],
    [2, '2 discs']
  ])('%i disc(s): %s', (count, text) => {
    expect(discsLabel(count)).toBe(text);
  });

  it.each([
    ['ep', 'ep'],
    ['', 'Unknown'],
    [undefined, 'Unknown']
  ])('kind of %j is %s', (mainReleaseType, text) => {
    expect(kindLabel(album('a', { mainReleaseType }))).toBe(text);
  });

  it.each([
    [{ year: 1999, duration: 2400 }, [{ codec: 'MPEG 1 Layer 3' }, {}], ['1999', '2 tracks', '40 min', 'MP3']],
    [{ year: undefined, duration: 4000 }, [{}], ['1 tracks', '1 hr 7 min']],
    [{ year: 2001, duration: undefined }, [], ['2001', '0 tracks', '0 min']]
  ])('byline of %j', (fields, tracks, parts) => {
    expect(bylineParts(album('a', fields), tracks)).toEqual(parts);
  });

  it.each([
    ['none', MBID, false],
    ['partial', undefined, false],
    ['tagged', MBID, true],
    ['matched', MBID, true],
    // An id of another form never reaches a link.
    ['matched', '../../admin', false]
  ] as const)('status %s with release id %s is identified: %s', (status, musicbrainz_albumid, identified) => {
    expect(isIdentified(album('a', { musicbrainz: { status, source: null, matchedAt: null }, musicbrainz_albumid }))).toBe(identified);
  });

  it.each([
    ['https://open.spotify.example/album/1', 'https://open.spotify.example/album/1'],
    ['http://open.spotify.example/album/1', undefined],
    ['javascript:alert(1)', undefined],
    ['not a url', undefined],
    [undefined, undefined]
  ])('the outside link %s is offered as %s', (spotifyAlbumLink, expected) => {
    expect(spotifyLink(album('a', { spotifyAlbumLink }))).toBe(expected);
  });
});

describe('album and artist routes', () => {
  beforeEach(clearDb);

  it('an unknown album ends in a 404 naming its id', async () => {
    await expect(loadAlbumPage('album-x')).rejects.toMatchObject({ status: 404, body: { message: 'Album not found: album-x' } });
  });

  it('an album comes with its tracks in disc and track order, each indexed by its id', async () => {
    await db.albums.add(album('album-1'));
    await db.tracks.bulkAdd([track('b', { disk: { no: 2, of: 2 }, track: { no: 1, of: 1 } }), track('a', { disk: { no: 1, of: 2 }, track: { no: 2, of: 2 } })]);
    const { tracks } = await loadAlbumPage('album-1');
    expect(tracks.map((t) => [t.trackId, t.index])).toEqual([
      ['a', 'a'],
      ['b', 'b']
    ]);
  });

  it('the artist page lists the albums of its album artist, earliest year first', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    await db.artists.add({ artistId: 'artist-1', name: 'Artist' });
    const albums: AlbumRecord[] = [
      album('late', { year: 2010 }),
      album('undated', { year: undefined }),
      album('early', { year: 1990 }),
      album('guest', { year: 1980, artistId: 'artist-2' })
    ];
    await db.albums.bulkAdd(albums);
    const page = await loadArtistPage('artist-1');
    expect(page.artist?.name).toBe('Artist');
    expect(page.albums.map((a) => [a.albumId, a.index])).toEqual([
      ['early', 'early'],
      ['late', 'late'],
      ['undated', 'undated']
    ]);
  });
});
