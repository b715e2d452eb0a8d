// A fixture folder library for the library screens: several album artists with LPs, EPs and
// singles, multi-disc albums whose file names do not follow disc and track order, albums tagged
// with MusicBrainz ids and albums without a release type, and files with missing tags. Written
// at test time with ffmpeg; about three hundred and fifty short tracks.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { MP3_CBR, makeAudio, type Tags } from '../../ui/sources/testing/fixtures';

export interface FixtureAlbum {
  folder: string;
  artist: string;
  title: string;
  year?: number;
  type?: 'album' | 'ep' | 'single' | 'compilation';
  /** Tracks per disc. */
  discs: number[];
  /** Carries release, release-group and album-artist ids. */
  musicbrainz?: boolean;
  flac?: boolean;
}

const WORDS = ['Harbour', 'Lantern', 'Meadow', 'Cinder', 'Quarry', 'Willow', 'Ember', 'Tidal', 'Hollow', 'Saffron', 'Marble', 'Juniper'];

const lp = (artist: string, title: string, year: number, tracks: number, extra: Partial<FixtureAlbum> = {}): FixtureAlbum => ({
  folder: `${artist}/${year} ${title}`,
  artist,
  title,
  year,
  type: 'album',
  discs: [tracks],
  ...extra
});

export const ALBUMS: FixtureAlbum[] = [
  lp('Aurora Fields', 'Northern Lights', 2015, 0, { discs: [6, 6], flac: true }),
  lp('Aurora Fields', 'Early Frost', 2009, 10),
  lp('Aurora Fields', 'Solstice', 2021, 9, { musicbrainz: true }),
  lp('Aurora Fields', 'Thaw', 2012, 4, { type: 'ep' }),
  lp('Aurora Fields', 'Glacier', 2013, 1, { type: 'single' }),
  lp('Brass Harbour', 'Tidewater', 2001, 10),
  lp('Brass Harbour', 'Lantern Row', 2004, 0, { discs: [5, 6] }),
  lp('Brass Harbour', 'Gull', 2002, 5, { type: 'ep' }),
  lp('Brass Harbour', 'Pier', 2003, 3, { type: 'ep' }),
  lp('Brass Harbour', 'Rope', 2005, 2, { type: 'single' }),
  lp('Brass Harbour', 'Anchor', 2006, 1, { type: 'single' }),
  ...[1995, 1997, 1999, 2001, 2003, 2005].map((year, i) => lp('Cinder Vale', `Vale ${WORDS[i]}`, year, 8 + (i % 3), { musicbrainz: i % 2 === 0 })),
  ...[2010, 2011, 2012, 2014].map((year, i) => lp('Delta Moth', `Moth ${WORDS[i + 3]}`, year, 7 + i, { type: undefined })),
  ...[2016, 2017, 2018].map((year, i) => lp('Echo Quarry', `Quarry ${WORDS[i + 6]}`, year, 3 + i)),
  lp('Echo Quarry', 'Best Of', 2019, 9, { type: 'compilation' }),
  ...[1988, 1990, 1992, 1994, 1996, 1998].map((year, i) => lp('Fjord Lines', `Fjord ${WORDS[(i + 5) % WORDS.length]}`, year, 8 + (i % 4))),
  ...[2007, 2008, 2020].map((year, i) => lp('Granite Owl', `Owl ${WORDS[(i + 9) % WORDS.length]}`, year, 10 + i, { flac: i === 0 })),
  // Enough short LPs and untyped albums that their categories run over more than one page.
  ...Array.from({ length: 22 }, (_, i) => lp('Paper Kite', `Kite Sketch ${i + 1}`, 1970 + i, 2)),
  ...Array.from({ length: 22 }, (_, i) => lp('Loam Circuit', `Circuit Draft ${i + 1}`, 1970 + i, 2, { type: undefined }))
];

/** Tracks without album artist, year, release type or track numbers, one without a title. */
export const LOOSE = { folder: 'Loose/Mixtape', album: 'Mixtape', artists: ['Nomad', 'Wanderer'], tracks: 6 };

export const trackTitle = (album: FixtureAlbum, disc: number, no: number): string =>
  `${album.title} ${disc > 1 || album.discs.length > 1 ? `D${disc} ` : ''}Track ${no}`;

const uuid = (seed: string): string => {
  let h = 0;
  for (const c of seed) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const hex = h.toString(16).padStart(8, '0');
  return `${hex}-0000-4000-8000-${hex}${hex.slice(0, 4)}`;
};

export const releaseGroupOf = (album: FixtureAlbum): string => uuid(`group ${album.title}`);

async function pool(jobs: (() => Promise<void>)[], width = 8): Promise<void> {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < jobs.length) await jobs[next++]();
  }));
}

export async function makeScreensLibrary(root: string): Promise<{ tracks: number; albums: number }> {
  const jobs: (() => Promise<void>)[] = [];
  let tracks = 0;
  for (const album of ALBUMS) {
    const folder = join(root, album.folder);
    mkdirSync(folder, { recursive: true });
    album.discs.forEach((count, d) => {
      for (let no = 1; no <= count; no++) {
        const disc = d + 1;
        const tags: Tags = {
          title: trackTitle(album, disc, no),
          artist: album.artist,
          album_artist: album.artist,
          album: album.title,
          track: `${no}/${count}`,
          disc: `${disc}/${album.discs.length}`
        };
        if (album.year) tags.date = album.year;
        if (album.type) tags[album.flac ? 'RELEASETYPE' : 'MusicBrainz Album Type'] = album.type;
        if (album.musicbrainz) {
          const ids: Tags = {
            MUSICBRAINZ_ALBUMID: uuid(`release ${album.title}`),
            MUSICBRAINZ_RELEASEGROUPID: releaseGroupOf(album),
            MUSICBRAINZ_ALBUMARTISTID: uuid(`artist ${album.artist}`)
          };
          const mp3Names: Record<string, string> = {
            MUSICBRAINZ_ALBUMID: 'MusicBrainz Album Id',
            MUSICBRAINZ_RELEASEGROUPID: 'MusicBrainz Release Group Id',
            MUSICBRAINZ_ALBUMARTISTID: 'MusicBrainz Album Artist Id'
          };
          for (const [key, value] of Object.entries(ids)) tags[album.flac ? key : mp3Names[key]] = value;
        }
        // Files named backwards, so the listing order is not the album's order.
        const name = `${String(99 - no).padStart(2, '0')}-d${disc}.${album.flac ? 'flac' : 'mp3'}`;
        const codec = album.flac ? [] : MP3_CBR;
        jobs.push(() => makeAudio(join(folder, name), { tags, seconds: 1, rate: 22050, channels: 1, codec }));
        tracks++;
      }
    });
  }
  const loose = join(root, LOOSE.folder);
  mkdirSync(loose, { recursive: true });
  for (let i = 0; i < LOOSE.tracks; i++) {
    const tags: Tags = { artist: LOOSE.artists[i % 2], album: LOOSE.album };
    if (i > 0) tags.title = `Wandering ${WORDS[i]}`;
    jobs.push(() => makeAudio(join(loose, `${i}.mp3`), { tags, seconds: 1, rate: 22050, channels: 1, codec: MP3_CBR }));
    tracks++;
  }
  await pool(jobs);
  return { tracks, albums: ALBUMS.length + 1 };
}

export const SERVER_ALBUMS = ['Harbour Nights', 'Lantern Bay'];

/** A small library for the media server: its tracks share words with the folder library's. */
export async function makeServerLibrary(root: string): Promise<number> {
  const jobs: (() => Promise<void>)[] = [];
  for (const [a, title] of SERVER_ALBUMS.entries()) {
    const folder = join(root, title);
    mkdirSync(folder, { recursive: true });
    for (let no = 1; no <= 7; no++) {
      const tags: Tags = { title: `Remote ${title} ${no}`, artist: 'Server Band', album_artist: 'Server Band', album: title, track: `${no}/7`, date: 2000 + a };
      jobs.push(() => makeAudio(join(folder, `${no}.mp3`), { tags, seconds: 1, rate: 22050, channels: 1, codec: MP3_CBR }));
    }
  }
  await pool(jobs);
  return jobs.length;
}
