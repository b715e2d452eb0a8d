// "--demo": fills an empty library with generated artists, albums and tracks and adds a
// demonstration media server, so the screens can be shown without real music.
import { nanoid } from 'nanoid';
import type { ExchangeLibrary } from './exchangeCore';
import { librarySource } from './librarySource';
import { libraryDb } from './db';
import { importDatabase } from './exchange';

const ADJECTIVES = ['Cosmic', 'Silent', 'Electric', 'Hidden', 'Lost', 'Golden', 'Dark', 'Liquid', 'Frozen', 'Neon', 'Vintage', 'Broken', 'Solar', 'Lunar', 'Velvet'];
const NOUNS = ['Dreams', 'Echoes', 'Horizons', 'Vibes', 'Shadows', 'Lights', 'Waves', 'Pulse', 'Memories', 'Journey', 'Requiem', 'Systems', 'Motion', 'Dust'];
const ARTIST_PREFIXES = ['The', 'DJ', 'Project', 'MC', ''];

const ARTISTS = 20;
const DAY_MS = 24 * 60 * 60 * 1000;

export const DEMO_LIBRARY = {
  libraryId: 'uuid:demo-media-server',
  UDN: 'uuid:demo-media-server',
  friendlyName: 'Demo Media Server',
  ip: '192.168.1.50',
  location: 'http://192.168.1.50:8200/rootDesc.xml',
  server: 'MiniDLNA 1.3.3',
  deviceType: 'urn:schemas-upnp-org:device:MediaServer:1',
  type: 'dlna',
  enabled: true,
  importedAt: '2024-01-01 00:00'
} as const satisfies ExchangeLibrary;

/** Both ends included. */
export function randomBetween(a: number, b: number, random: () => number = Math.random): number {
  return Math.floor(random() * (b - a + 1) + a);
}

function pick<T>(list: readonly T[]): T {
  return list[randomBetween(0, list.length - 1)];
}

const randomTitle = () => `${pick(ADJECTIVES)} ${pick(NOUNS)}`;

export function generateDemoLibrary(now: Date = new Date()) {
  const artists: Record<string, unknown>[] = [];
  const albums: Record<string, unknown>[] = [];
  const tracks: Record<string, unknown>[] = [];
  for (let a = 0; a < ARTISTS; a++) {
    const artist = { artistId: nanoid(), name: `${pick(ARTIST_PREFIXES)} ${pick(ADJECTIVES)} ${pick(NOUNS)}`.trim(), synced: 2 };
    artists.push(artist);
    const albumCount = randomBetween(1, 5);
    for (let i = 0; i < albumCount; i++) {
      const trackCount = randomBetween(4, 12);
      const album = {
        albumId: nanoid(),
        sourceId: nanoid(),
        artistId: artist.artistId,
        albumartist: artist.name,
        title: randomTitle(),
        year: randomBetween(1980, 2024),
        mainReleaseType: 'album',
        tracks: trackCount,
        synced: 2,
        disk: { no: 1, of: 1 },
        updateDate: new Date(now.getTime() - i * DAY_MS).toISOString(),
        offline: 'no'
      };
      albums.push(album);
      for (let n = 1; n <= trackCount; n++) {
        tracks.push({
          trackId: nanoid(),
          sourceTrackId: nanoid(),
          title: `${randomTitle()} (Part ${n})`,
          albumId: album.albumId,
          artistId: artist.artistId,
          disk: { no: 1, of: 1 },
          // Always out of ten, whatever the album's real count.
          track: { no: n, of: 10 },
          duration: randomBetween(120, 480),
          synced: 2,
          offline: 0
        });
      }
    }
  }
  return { artists, albums, tracks };
}

export async function seedDemoData(): Promise<void> {
  if ((await libraryDb.artists.count()) > 0) {
    console.info('DEMO | Database already populated. Skipping generation.');
    return;
  }
  console.info('DEMO | Seeding database with pseudo-random data...');
  const { artists, albums, tracks } = generateDemoLibrary();
  // No version: the import treats it as the oldest layout and brings every row forward.
  await importDatabase({ artists, albums, tracks });
  console.info(`DEMO |\n    Generated ${artists.length} artists,\n    ${albums.length} albums,\n    ${tracks.length} tracks.\n  `);
  if (!librarySource().has(DEMO_LIBRARY.libraryId)) librarySource().add({ ...DEMO_LIBRARY });
}
