import 'fake-indexeddb/auto';
import { createReadStream, statSync } from 'node:fs';
import { copyFile, readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { parseBuffer, type IAudioMetadata } from 'music-metadata';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/fs', async () => {
  const disk = await import('./testing/disk');
  return { readFileRange: disk.readFileRangeFromDisk, readFileEnds: disk.readFileEndsFromDisk };
});
vi.mock('../platform/http', async () => ({ fetch: (await import('../network/upnp/testing/fetch')).loopbackFetch }));

import { libraryDb as db, type TrackRecord } from '../database/db';
import { generateId } from '../database/ids';
import { tempDir } from '../network/upnp/testing/rig';
import type { SourceItem } from './listers';
import {
  AUDIO_TYPES,
  READER_OPTIONS,
  READS_IN_FLIGHT,
  buildAlbumRecord,
  buildTrackRecord,
  cleanLyrics,
  extractAlbumMetadata,
  lyricsOf,
  musicbrainzStateOf,
  readTags,
  saveLyrics
} from './tags';
import { diskReads as disk } from './testing/disk';
import { AAC_ADTS, MB, MP3_CBR, MP3_VBR_WITHOUT_XING, STORED_LYRICS, makeAudio, makeBroken, makeCover, makeNoisyCover, makeTaggedFlac } from './testing/fixtures';

let dir: ReturnType<typeof tempDir>;
const at = (name: string) => join(dir.path, name);
const item = (name: string): SourceItem => ({ href: `file://${at(name)}`, sourceRef: at(name), sourceTrackId: at(name), sourceType: 'filesystem' });
const context = { sourceId: '/music/Record', libraryId: 'filesystem-1' };

beforeAll(async () => {
  dir = tempDir('tags');
  await Promise.all([makeCover(at('cover.png')), makeNoisyCover(at('noise.png')), makeNoisyCover(at('huge.png'), 700)]);
  const tags = { title: 'Pictured', artist: 'Painter', album: 'Gallery' };
  await Promise.all([
    // Tag blocks and pictures bigger than a file's first read, and files read to their end.
    makeAudio(at('picture.mp3'), { seconds: 20, noise: true, cover: at('noise.png'), codec: MP3_CBR, tags }),
    makeAudio(at('huge-picture.mp3'), { seconds: 3, cover: at('huge.png'), codec: MP3_CBR, tags }),
    makeAudio(at('picture.flac'), { seconds: 20, noise: true, cover: at('huge.png'), tags }),
    makeAudio(at('picture.m4a'), { seconds: 20, noise: true, cover: at('noise.png'), codec: ['-c:a', 'aac', '-b:a', '128k'], tags }),
    makeAudio(at('long.ogg'), { seconds: 30, noise: true, codec: ['-c:a', 'libvorbis'], tags }),
    makeAudio(at('long-vbr.mp3'), { seconds: 30, noise: true, codec: MP3_VBR_WITHOUT_XING, tags }),
    makeTaggedFlac(at('tagged.flac'), at('cover.png')),
    makeTaggedFlac(at('big.flac'), at('cover.png'), { seconds: 30, noise: true, title: 'Long One', trackNo: 4 }),
    makeAudio(at('cbr.mp3'), { seconds: 3, cover: at('cover.png'), codec: MP3_CBR, tags: { title: 'Duet', artist: 'Singer/Guest', album: 'Other Record', track: '1/2' } }),
    makeAudio(at('vbr.mp3'), { seconds: 3, noise: true, codec: MP3_VBR_WITHOUT_XING, tags: { title: 'Loose', artist: 'Solo', album: 'Record' } }),
    makeAudio(at('adts.aac'), { seconds: 3, codec: AAC_ADTS }),
    makeAudio(at('solo.flac'), { tags: { title: 'Alone', artist: 'Solo', album: 'Record', track: 2 } }),
    makeAudio(at('untagged.flac'), { tags: { title: 'Nobody' } }),
    makeBroken(at('broken.flac'))
  ]);
  await copyFile(at('tagged.flac'), at('notes.wv'));
  await copyFile(at('tagged.flac'), at('TRACK.FLAC'));
}, 60000);
afterAll(() => dir?.remove());

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  disk.bytes = 0;
  disk.calls = 0;
  disk.mostInFlight = 0;
  disk.delay = undefined;
});

async function wholeFileRead(name: string, type: string): Promise<IAudioMetadata> {
  return parseBuffer(new Uint8Array(await readFile(at(name))), type, { ...READER_OPTIONS });
}

const plain = (result: IAudioMetadata) => ({ common: result.common, format: result.format });

describe('readTags', () => {
  it.each([
    ['tagged.flac', AUDIO_TYPES.flac],
    ['big.flac', AUDIO_TYPES.flac],
    ['cbr.mp3', AUDIO_TYPES.mp3],
    ['vbr.mp3', AUDIO_TYPES.mp3],
    ['adts.aac', AUDIO_TYPES.aac],
    ['TRACK.FLAC', AUDIO_TYPES.flac],
    ['picture.mp3', AUDIO_TYPES.mp3],
    ['huge-picture.mp3', AUDIO_TYPES.mp3],
    ['picture.flac', AUDIO_TYPES.flac],
    ['picture.m4a', AUDIO_TYPES.m4a],
    ['long.ogg', AUDIO_TYPES.ogg],
    ['long-vbr.mp3', AUDIO_TYPES.mp3]
  ])('reads %s through range reads exactly as a whole-file read would', async (name, type) => {
    const result = await readTags({ href: `file://${at(name)}` });
    expect(plain(result)).toEqual(plain(await wholeFileRead(name, type)));
  });

  it('reads only the parts of a big file the reader needs', async () => {
    const { size } = statSync(at('big.flac'));
    await readTags({ href: `file://${at('big.flac')}` });
    expect(size).toBeGreaterThan(2_000_000);
    expect(disk.bytes).toBeLessThanOrEqual(256 * 1024);
  });

  it.each([
    ['vbr.mp3', 'an MP3 without a Xing header'],
    ['adts.aac', 'a bare ADTS stream']
  ])('finds the duration of %s (%s)', async (name) => {
    const { format } = await readTags({ href: `file://${at(name)}` });
    expect(format.duration).toBeGreaterThan(2.9);
    expect(format.duration).toBeLessThan(3.2);
  });

  it.each([
    ['file:///music/notes.wv', 'Unknown audio extension: .wv'],
    ['file:///music/cover.jpg', 'Unknown audio extension: .jpg'],
    ['file:///music/no-extension', 'Unknown audio extension: .'],
    ['file:///music.d/track', 'Unknown audio extension: .'],
    ['ftp://host/a.mp3', 'Unsupported protocol: ftp'],
    ['smb://host/share/a.mp3', 'Unsupported protocol: smb'],
    ['music/a.mp3', 'Unsupported protocol: music/a.mp3'],
    ['', 'Unsupported protocol: ']
  ])('refuses %j with "%s"', async (href, text) => {
    await expect(readTags({ href })).rejects.toThrow(text);
    expect(disk.calls).toBe(0);
  });

  it('fails on a file that is not audio and on a file that is gone', async () => {
    await expect(readTags({ href: `file://${at('broken.flac')}` })).rejects.toThrow();
    await expect(readTags({ href: `file://${at('gone.flac')}` })).rejects.toThrow(/ENOENT/);
  });

  describe('over HTTP', () => {
    let server: Server;
    let base: string;
    const sent = new Map<string, number>();

    beforeAll(async () => {
      server = createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname.slice(1));
        // Peers that accept and then stop: before the headers, after a first piece, or trickling.
        if (name === 'stall-headers.flac') return;
        if (name.startsWith('stall-body') || name.startsWith('trickle')) {
          res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': 10_000_000 });
          // The head of an ID3v2 tag of about 8 MB, whose body then comes slowly or never.
          res.write(Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0x04, 0x00, 0x00, 0x00]));
          if (name.startsWith('trickle')) {
            const drip = setInterval(() => res.write(Buffer.from([0])), 20);
            res.on('close', () => clearInterval(drip));
          }
          return;
        }
        let size: number;
        try {
          size = statSync(at(name)).size;
        } catch {
          return void res.writeHead(404).end('not here');
        }
        res.writeHead(200, { 'content-type': 'audio/x-flac', 'content-length': size });
        // Paced, so what a reader that lets go early leaves unsent shows up in the count.
        const stream = createReadStream(at(name), { highWaterMark: 64 * 1024 });
        sent.set(name, 0);
        let closed = false;
        res.on('close', () => {
          closed = true;
          stream.destroy();
        });
        stream.on('data', (chunk) => {
          stream.pause();
          res.write(chunk);
          sent.set(name, sent.get(name)! + chunk.length);
          setTimeout(() => !closed && stream.resume(), 10);
        });
        stream.on('end', () => res.end());
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    });
    afterAll(() => new Promise<void>((resolve) => (server.closeAllConnections(), server.close(() => resolve()))));

    it('reads the tags of a streamed answer as a whole-file read would, and lets go of the rest', async () => {
      const { size } = statSync(at('big.flac'));
      const result = await readTags({ href: `${base}/big.flac` });
      expect(plain(result)).toEqual(plain(await wholeFileRead('big.flac', 'audio/flac')));
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(sent.get('big.flac')).toBeLessThan(size / 2);
    });

    it('fails on an answer that is not a success', async () => {
      await expect(readTags({ href: `${base}/missing.flac` })).rejects.toThrow(`HTTP 404 reading tags of ${base}/missing.flac`);
    });

    it.each([
      // Each case leaves the other limit far off, so a busy machine cannot make it fire first.
      ['sends no headers', 'stall-headers.flac', { overall: 60_000, stall: 300 }, 'stalled: nothing arrived for 0.3 s'],
      ['stops after its first bytes', 'stall-body.mp3', { overall: 60_000, stall: 300 }, 'stalled: nothing arrived for 0.3 s'],
      ['trickles a byte at a time', 'trickle.mp3', { overall: 1000, stall: 60_000 }, 'took longer than 1 s']
    ])('fails a file whose server %s, with a warning naming it', async (_case, name, limits, text) => {
      const href = `${base}/${name}`;
      const failure = await readTags({ href }, limits).catch((error: Error) => error);
      expect(failure).toMatchObject({ name: 'TagReadTimeout', message: `Reading the tags of ${href} ${text}` });
      expect(console.warn).toHaveBeenCalledWith('READ TAGS |', `Reading the tags of ${href} ${text}`);
    });
  });
});

type Common = IAudioMetadata['common'];

/** A reader result with the given common tags and a FLAC-like format. */
function result(common: Partial<Common>, format: Partial<IAudioMetadata['format']> = {}): IAudioMetadata {
  return {
    common: { track: { no: null, of: null }, disk: { no: null, of: null }, movementIndex: { no: null, of: null }, ...common },
    format: { tagTypes: [], trackInfo: [], container: 'FLAC', codec: 'FLAC', sampleRate: 44100, numberOfChannels: 2, lossless: true, bitsPerSample: 16, bitrate: 901234.4, duration: 61.6, ...format },
    native: {},
    quality: { warnings: [] }
  } as unknown as IAudioMetadata;
}

describe('the track row', () => {
  it('takes the tags, the item and the format, and leaves out album-level tags, pictures and lyrics', async () => {
    const track = buildTrackRecord(await readTags(item('tagged.flac')), item('tagged.flac'), context);
    expect(track).toEqual({
      track: { no: 3, of: 9 },
      disk: { no: 2, of: 2 },
      title: 'Song One',
      album: 'Record',
      artist: 'Singer & Guest',
      year: 2001,
      date: '2001',
      genre: ['Rock'],
      musicbrainz_recordingid: MB.recording,
      musicbrainz_trackid: MB.track,
      musicbrainz_albumid: MB.release,
      musicbrainz_releasegroupid: MB.group,
      musicbrainz_albumartistid: [MB.band],
      musicbrainz_artistid: [MB.singer, MB.guest],
      artists: ['Singer', 'Guest'],
      sourceRef: at('tagged.flac'),
      sourceTrackId: at('tagged.flac'),
      sourceType: 'filesystem',
      type: 'quorvel.MusicTrack',
      artistId: `artist-${MB.singer}`,
      duration: 2,
      container: 'FLAC',
      codec: 'FLAC',
      sampleRate: 44100,
      numberOfChannels: 2,
      lossless: true,
      bitRate: expect.any(Number),
      sourceId: context.sourceId,
      libraryId: context.libraryId,
      trackId: `track-${MB.track}`,
      indexType: 'track'
    });
    // A 16-bit FLAC's bit rate in bits per second, never its sample size.
    expect(track.bitRate).toBeGreaterThan(10_000);
    expect(Object.keys(track).slice(-17)).toEqual([
      'artists', 'sourceRef', 'sourceTrackId', 'sourceType', 'type', 'artistId', 'duration', 'container', 'codec',
      'sampleRate', 'numberOfChannels', 'lossless', 'bitRate', 'sourceId', 'libraryId', 'trackId', 'indexType'
    ]);
  });

  it.each([
    ['the MusicBrainz ids', { title: 'T', artist: 'A', artists: ['A'], musicbrainz_artistid: ['mb-a'], musicbrainz_trackid: 'mb-t' }, 'artist-mb-a', 'track-mb-t'],
    ['the first listed artist', { title: 'T', artist: 'A & B', artists: ['A', 'B'], album: 'R', albumartist: 'Band' }, generateId('A', 'artist'), generateId('Band-R-T', 'track')],
    ['the artist tag', { title: 'T', artist: 'A', artists: [], musicbrainz_artistid: [] }, generateId('A', 'artist'), generateId('undefined-undefined-T', 'track')]
  ])('takes its ids from %s', (_, common, artistId, trackId) => {
    const track = buildTrackRecord(result(common), item('x.flac'), context);
    expect([track.artistId, track.trackId]).toEqual([artistId, trackId]);
  });

  it.each([
    [{ title: 'Nobody' }, 'Missing artist data for track: Nobody'],
    [{ artists: [] }, 'Missing artist data for track: Unknown']
  ])('fails without artist data: %j', (common, text) => {
    expect(() => buildTrackRecord(result(common), item('x.flac'), context)).toThrow(text);
  });

  it.each([
    [{ artist: 'A', artists: ['A', 'B'] }, ['A', 'B']],
    [{ artist: 'A', artists: [] }, ['A']],
    [{ artist: 'A' }, ['A']]
  ])('lists the artists of %j as %j', (common, artists) => {
    expect(buildTrackRecord(result({ title: 'T', ...common }), item('x.flac'), context).artists).toEqual(artists);
  });

  it('keeps a movement index only when it has a number, and rounds duration and bit rate', () => {
    const withMovement = buildTrackRecord(result({ artist: 'A', movementIndex: { no: 2, of: 4 } }), item('x.flac'), context);
    const without = buildTrackRecord(result({ artist: 'A', movementIndex: { no: null, of: 4 } }), item('x.flac'), context);
    expect(withMovement.movementIndex).toEqual({ no: 2, of: 4 });
    expect(without).not.toHaveProperty('movementIndex');
    expect([withMovement.duration, withMovement.bitRate]).toEqual([62, 901234]);
  });
});

describe('the album row', () => {
  it('is the first track with album-level tags kept, the album fields set and track-level fields removed', async () => {
    const tagged = await readTags(item('tagged.flac'));
    const tracks = [buildTrackRecord(tagged, item('tagged.flac'), context), { duration: 5 } as TrackRecord];
    const album = buildAlbumRecord({ result: tagged, item: item('tagged.flac') }, tracks, context);
    expect(album).toMatchObject({
      albumId: `album-${MB.group}`,
      albumArtistId: `artist-${MB.band}`,
      artistId: `artist-${MB.band}`,
      mainReleaseType: 'album',
      title: 'Record',
      albumartist: 'Band',
      albumartists: ['Band'],
      label: ['Label Records'],
      releasetype: ['album'],
      disk: { no: 2, of: 2 },
      year: 2001,
      tracks: 2,
      duration: 7,
      indexType: 'album',
      type: 'quorvel.MusicAlbum',
      libraryId: context.libraryId,
      sourceId: context.sourceId,
      sourceType: 'filesystem',
      musicbrainz: { status: 'tagged', source: 'file', matchedAt: null }
    });
    expect(new Date(album.updateDate!).toISOString()).toBe(album.updateDate);
    for (const field of ['album', 'artist', 'artists', 'bitRate', 'codec', 'container', 'sourceRef', 'sourceTrackId', 'lossless', 'musicbrainz_recordingid', 'musicbrainz_trackid', 'numberOfChannels', 'sampleRate', 'track', 'trackId', 'picture', 'lyrics']) {
      expect(album, field).not.toHaveProperty(field);
    }
  });

  it.each([
    [{ albumartists: ['Listed', 'Other'], albumartist: 'Single', artist: 'A' }, ['Listed', 'Other'], 'Listed'],
    [{ albumartists: [], albumartist: 'Single', artist: 'A' }, ['Single'], 'Single'],
    [{ artist: 'A' }, ['A'], 'A']
  ])('names its artists from %j', (common, albumartists, name) => {
    const first = result({ title: 'T', album: 'R', ...common });
    const album = buildAlbumRecord({ result: first, item: item('x.flac') }, [], context);
    expect(album.albumartists).toEqual(albumartists);
    expect([album.albumId, album.albumArtistId]).toEqual([generateId(`${name}-R`, 'album'), generateId(name, 'artist')]);
    expect(album.mainReleaseType).toBe('');
  });

  it.each([
    ['tagged', { musicbrainz_releasegroupid: 'g', musicbrainz_albumid: 'r', musicbrainz_albumartistid: ['a'] }, { status: 'tagged', source: 'file', matchedAt: null }],
    ['partial: no album artist id', { musicbrainz_releasegroupid: 'g', musicbrainz_albumid: 'r', musicbrainz_albumartistid: [] }, { status: 'partial', source: 'file', matchedAt: null }],
    ['partial: a recording id only', { musicbrainz_recordingid: 'x' }, { status: 'partial', source: 'file', matchedAt: null }],
    ['none: empty values', { musicbrainz_artistid: [], musicbrainz_albumid: '' }, { status: 'none', source: null, matchedAt: null }],
    ['none', { title: 'T' }, { status: 'none', source: null, matchedAt: null }]
  ])('has the MusicBrainz state %s', (_, common, state) => {
    expect(musicbrainzStateOf(common as Partial<Common>)).toEqual(state);
  });
});

describe('lyrics', () => {
  it.each([
    ['', ''],
    ['  plain words \n', 'plain words'],
    [
      '[ar:Singer]\n[ti:Song]\n[00:01.00]First line\n  [00:02.5] Second line\n\n\n\n[01:10:123]After the break\n[al:Record]',
      'First line\nSecond line\n\nAfter the break'
    ],
    ['[00:01]only\r\n[00:02]lines', 'only\nlines']
  ])('clean %j to %j', (text, cleaned) => {
    expect(cleanLyrics(text)).toBe(cleaned);
  });

  it.each([
    [undefined, undefined],
    [[], undefined],
    [[{ text: '' }], undefined],
    [[{ text: '   ' }], undefined],
    [[{ syncText: [] }, { text: 'words', language: 'ita' }], { content: 'words', language: 'ita' }],
    [[{ text: ' words ' }], { content: 'words', language: 'en' }]
  ])('of %j are %j', (list, lyrics) => {
    expect(lyricsOf(list as Common['lyrics'])).toEqual(lyrics);
  });

  it('keep the first createdAt when saved again and move updatedAt', async () => {
    vi.useFakeTimers({ now: new Date('2024-01-01T10:00:00Z'), toFake: ['Date'] });
    await saveLyrics({ trackId: 't', content: 'one' });
    vi.setSystemTime(new Date('2024-02-01T10:00:00Z'));
    await saveLyrics({ trackId: 't', content: 'two', language: 'ita' });
    vi.useRealTimers();
    expect(await db.lyrics.get('t')).toEqual({
      trackId: 't',
      content: 'two',
      language: 'ita',
      createdAt: '2024-01-01T10:00:00.000Z',
      updatedAt: '2024-02-01T10:00:00.000Z'
    });
  });
});

describe('extractAlbumMetadata', () => {
  it('builds the album, its artists, its tracks and their lyrics from a folder', async () => {
    const { album, artists, tracks, lyrics } = await extractAlbumMetadata({ items: [item('tagged.flac'), item('cbr.mp3')], context });
    expect(tracks.map((t) => [t.title, t.albumId])).toEqual([
      ['Song One', `album-${MB.group}`],
      ['Duet', `album-${MB.group}`]
    ]);
    expect(album).toMatchObject({ albumId: `album-${MB.group}`, title: 'Record', tracks: 2, duration: 5 });
    expect(artists).toEqual([
      { artistId: `artist-${MB.band}`, name: 'Band', musicbrainz_artistid: [MB.band], libraryId: context.libraryId },
      { artistId: `artist-${MB.singer}`, name: 'Singer', musicbrainz_artistid: MB.singer, libraryId: context.libraryId },
      { artistId: `artist-${MB.guest}`, name: 'Guest', musicbrainz_artistid: MB.guest, libraryId: context.libraryId },
      { artistId: generateId('Singer', 'artist'), name: 'Singer', libraryId: context.libraryId },
      { artistId: generateId('Guest', 'artist'), name: 'Guest', libraryId: context.libraryId }
    ]);
    expect(lyrics).toEqual([{ content: STORED_LYRICS, language: 'en', trackId: `track-${MB.track}` }]);
  });

  it('takes an album artist that is only an artist tag, with an id from the names', async () => {
    const { album, artists } = await extractAlbumMetadata({ items: [item('solo.flac')], context });
    expect(album.albumId).toBe(generateId('Solo-Record', 'album'));
    expect(album).not.toHaveProperty('albumartist');
    expect(album.albumartists).toEqual(['Solo']);
    expect(artists).toEqual([{ artistId: generateId('Solo', 'artist'), name: 'Solo', libraryId: context.libraryId }]);
  });

  it('leaves out and counts what cannot be read; a fast read stops after the first item', async () => {
    const items = [item('broken.flac'), item('untagged.flac'), item('notes.wv'), item('solo.flac'), item('vbr.mp3')];
    await expect(extractAlbumMetadata({ items, context, fast: true })).rejects.toThrow('No tracks could be read for album: /music/Record');
    expect(console.warn).toHaveBeenLastCalledWith('EXTRACT ALBUM METADATA | ERRORS |', 1);

    const { tracks, album } = await extractAlbumMetadata({ items, context });
    expect(tracks.map((t) => t.title)).toEqual(['Alone', 'Loose']);
    expect(album.title).toBe('Record');
    expect(console.warn).toHaveBeenLastCalledWith('EXTRACT ALBUM METADATA | ERRORS |', 3);
  });

  it('reads several files at once, never more than its bound, and keeps the outcome in item order', async () => {
    // The first item answers last: its album is still the folder's, and its track comes first.
    disk.delay = (path) => (path.endsWith('solo.flac') ? 80 : 0);
    const items = [item('solo.flac'), item('cbr.mp3'), item('broken.flac'), ...Array.from({ length: 2 * READS_IN_FLIGHT }, () => item('vbr.mp3'))];
    const { tracks, album } = await extractAlbumMetadata({ items, context });
    expect(tracks.map((t) => t.title)).toEqual(['Alone', 'Duet', ...Array(2 * READS_IN_FLIGHT).fill('Loose')]);
    // The copies of one file are one track of the album.
    expect([album.title, album.tracks]).toEqual(['Record', 3]);
    expect(console.warn).toHaveBeenLastCalledWith('EXTRACT ALBUM METADATA | ERRORS |', 1);
    expect(disk.mostInFlight).toBeGreaterThan(1);
    expect(disk.mostInFlight).toBeLessThanOrEqual(READS_IN_FLIGHT);
  });

  it.each([
    ['an item listed three times', ['solo.flac', 'solo.flac', 'solo.flac'], 1, 1],
    ['two items, one listed twice', ['solo.flac', 'cbr.mp3', 'solo.flac'], 2, 4],
    ['distinct items', ['solo.flac', 'cbr.mp3', 'vbr.mp3'], 3, 7]
  ])('counts the tracks and time of an album once per track id: %s', async (_case, names, count, duration) => {
    const { album, tracks } = await extractAlbumMetadata({ items: names.map(item), context });
    expect(new Set(tracks.map((t) => t.trackId)).size).toBe(count);
    expect([album.tracks, album.duration]).toEqual([count, duration]);
  });

  it('keeps a stored match with MusicBrainz, and replaces any other stored state', async () => {
    const matched = { status: 'matched', source: 'api', matchedAt: '2024-01-01T00:00:00.000Z' } as const;
    const soloAlbum = generateId('Solo-Record', 'album');
    await db.albums.put({ albumId: `album-${MB.group}`, musicbrainz: matched });
    await db.albums.put({ albumId: soloAlbum, musicbrainz: { status: 'tagged', source: 'file', matchedAt: null } });
    expect((await extractAlbumMetadata({ items: [item('tagged.flac')], context })).album.musicbrainz).toEqual(matched);
    expect((await extractAlbumMetadata({ items: [item('solo.flac')], context })).album.musicbrainz).toEqual({ status: 'none', source: null, matchedAt: null });
  });
});

describe('the fixtures', () => {
  it('carry a picture, which the reader skips', async () => {
    const tagged = await readTags(item('tagged.flac'));
    expect(tagged.common.picture).toBeUndefined();
    const withPicture = await parseBuffer(new Uint8Array(await readFile(at('tagged.flac'))), 'audio/flac');
    expect(withPicture.common.picture?.[0]?.format).toBe('image/png');
  });
});
