import { describe, expect, it } from 'vitest';
import { inspectExchange, inspectExchangeBytes, isPlainId } from './exchangeCheck';

const good = () => ({
  version: 53,
  export_date: '2026-12-21_10:00',
  total_albums: 1,
  total_tracks: 1,
  total_artists: 1,
  total_likes: 1,
  total_offline_albums: 0,
  artists: [{ artistId: 'artist-1', name: 'Band' }],
  albums: [{ albumId: 'album-1', artistId: 'artist-1', covers: ['album-1-cover.jpg'] }],
  tracks: [{ trackId: 'track-1', albumId: 'album-1', artistId: 'artist-1' }],
  likes: [{ id: 4, itemId: 'track-1', type: 'track', date: '2026-01-01' }],
  playbackHistory: [{ id: 9, trackId: 'track-1', albumId: 'album-1', timestamp: 1 }],
  downloads: [],
  lyrics: [],
  dlna_libraries: [{ UDN: 'uuid:server', type: 'dlna' }, { type: 'filesystem' }]
});

type File = ReturnType<typeof good> & Record<string, unknown>;

describe('inspecting an exchange file', () => {
  it('answers its summary and what its lists really hold', () => {
    const file = { ...good(), total_albums: 7 };
    expect(inspectExchange(file, { strictVersion: true })).toEqual({
      summary: { export_date: '2026-12-21_10:00', total_albums: 7, total_tracks: 1, total_artists: 1, total_likes: 1, total_offline_albums: 0 },
      counts: { albums: 1, tracks: 1, artists: 1, likes: 1, playbackHistory: 1 }
    });
  });

  it('takes an older file without version, downloads or lyrics when the version need not be given', () => {
    const { version: _v, downloads: _d, lyrics: _l, ...old } = good();
    expect(inspectExchange(old).counts.tracks).toBe(1);
    expect(() => inspectExchange(old, { strictVersion: true })).toThrow('its "version" is missing or not a number');
  });

  it.each<[string, (file: File) => unknown, string]>([
    ['an array', () => [], 'it is not a JSON object'],
    ['a text', () => 'library', 'it is not a JSON object'],
    ['a version text', (f) => ({ ...f, version: '53' }), 'its "version" is missing or not a number'],
    ['a fractional version', (f) => ({ ...f, version: 52.5 }), 'its "version" is missing or not a number'],
    ['no tracks', ({ tracks: _t, ...f }) => f, '"tracks" is missing'],
    ['albums that are no list', (f) => ({ ...f, albums: { albumId: 'a' } }), '"albums" is not a list'],
    ['likes that are no list', (f) => ({ ...f, likes: 'all' }), '"likes" is not a list'],
    ['a track that is no record', (f) => ({ ...f, tracks: [null] }), 'an entry of "tracks" is not a record'],
    ['a track without its key', (f) => ({ ...f, tracks: [{ title: 'x' }] }), 'an entry of "tracks" has no text "trackId"'],
    ['a numeric album key', (f) => ({ ...f, albums: [{ albumId: 7 }] }), 'an entry of "albums" has no text "albumId"'],
    ['a track id climbing out', (f) => ({ ...f, tracks: [{ trackId: '../../../.bashrc' }] }), '"tracks" holds an unsafe trackId: "../../../.bashrc"'],
    ['a track pointing at an unsafe album', (f) => ({ ...f, tracks: [{ trackId: 't', albumId: 'a/b' }] }), '"tracks" holds an unsafe albumId: "a/b"'],
    ['a download id with a backslash', (f) => ({ ...f, downloads: [{ itemId: '..\\x', type: 'track' }] }), '"downloads" holds an unsafe itemId'],
    ['a cover name climbing out', (f) => ({ ...f, albums: [{ albumId: 'a', covers: ['../../evil.png'] }] }), '"albums" holds an unsafe cover name'],
    ['a like of an unsafe item', (f) => ({ ...f, likes: [{ itemId: '..', type: 'album' }] }), '"likes" holds an unsafe itemId'],
    ['a library without any id', (f) => ({ ...f, dlna_libraries: [{ type: 'dlna', friendlyName: 'NAS' }] }), 'a library of "dlna_libraries" has neither a "libraryId" nor a "UDN"']
  ])('refuses %s, naming the reason', (_case, make, reason) => {
    expect(() => inspectExchange(make(good() as File), { strictVersion: true })).toThrow(`The file is not a library export: ${reason}`);
  });

  it('cuts a long unsafe id short in the reason', () => {
    const file = { ...good(), artists: [{ artistId: `../${'x'.repeat(500)}` }] };
    const message = (() => {
      try {
        inspectExchange(file);
      } catch (error) {
        return (error as Error).message;
      }
    })();
    expect(message!.length).toBeLessThan(160);
  });

  it.each([
    ['', 'IMPORT JSON | No data provided'],
    ['  \n', 'IMPORT JSON | No data provided'],
    ['null', 'IMPORT JSON | No data provided'],
    ['{"version":53,', 'JSON']
  ])('fails the bytes of %j with the parser or the import’s own text', (text, message) => {
    expect(() => inspectExchangeBytes(new TextEncoder().encode(text))).toThrow(message);
  });
});

describe('plain ids', () => {
  it.each([
    ['track-0a1b2c3d', true],
    ['album-5b11f4ce-a62d-471e-81fc-a69a8278c7da', true],
    ['uuid:4d696e69-444c-164e-9d41-b827eb54e8f3', true],
    ['a..b', false],
    ['a/b', false],
    ['tab\there', false],
    ['', false],
    [42, false]
  ])('%j is plain: %s', (id, plain) => {
    expect(isPlainId(id)).toBe(plain);
  });
});
