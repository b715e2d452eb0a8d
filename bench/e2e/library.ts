// The generated library of the page benchmarks (albums of ten tracks with tag-like records), and
// long steps run in the page.
import { withDatabase } from '../../tests/e2e/databasePage';
import { runInPage } from '../../tests/e2e/harness';

export const TRACKS_PER_ALBUM = 10;

// Albums of ten tracks, one album artist per album among 1,000 artists, tag-like records.
export const installGenerator = `async () => {
  const adjectives = ['Cosmic', 'Silent', 'Electric', 'Hidden', 'Lost', 'Golden', 'Dark', 'Liquid', 'Frozen', 'Neon', 'Vintage', 'Broken', 'Solar', 'Lunar', 'Velvet'];
  const nouns = ['Dreams', 'Echoes', 'Horizons', 'Vibes', 'Shadows', 'Lights', 'Waves', 'Pulse', 'Memories', 'Journey', 'Requiem', 'Systems', 'Motion', 'Dust'];
  const word = (i, list) => list[i % list.length];
  window.__benchAlbum = (a) => {
    const artistId = 'artist-' + (a % 1000);
    const artistName = word(a, ['The', 'DJ', 'Project', 'MC']) + ' ' + word(a * 7, adjectives) + ' ' + word(a % 1000, nouns) + ' ' + (a % 1000);
    const albumId = 'album-' + a;
    const title = word(a * 3, adjectives) + ' ' + word(a * 5, nouns) + ' ' + a;
    const folder = '/music/' + (a % 1000) + '/' + a;
    const tracks = [];
    for (let n = 1; n <= ${TRACKS_PER_ALBUM}; n++) {
      tracks.push({
        trackId: 'track-' + a + '-' + n, albumId, artistId, libraryId: 'bench', sourceId: folder, sourceType: 'filesystem',
        sourceRef: folder + '/' + n + '.flac', sourceTrackId: folder + '/' + n + '.flac', type: 'quorvel.MusicTrack', indexType: 'track',
        duration: 180 + (n * 7) % 120, container: 'FLAC', codec: 'FLAC', sampleRate: 44100, bitRate: 900000, numberOfChannels: 2, lossless: true,
        artists: [artistName], title: word(a + n, adjectives) + ' ' + word(a * n, nouns) + ' ' + n, artist: artistName, album: title,
        year: 1970 + (a % 50), track: { no: n, of: ${TRACKS_PER_ALBUM} }, disk: { no: 1, of: 1 }, genre: [word(a, ['Rock', 'Jazz', 'Ambient', 'Folk'])]
      });
    }
    const album = {
      albumId, title, albumartist: artistName, albumartists: [artistName], artistId, albumArtistId: artistId, mainReleaseType: 'album',
      tracks: ${TRACKS_PER_ALBUM}, duration: 2400, libraryId: 'bench', sourceId: folder, sourceType: 'filesystem', type: 'quorvel.MusicAlbum',
      indexType: 'album', musicbrainz: { status: 'none', source: null, matchedAt: null }, updateDate: new Date(1700000000000 + a * 1000).toISOString(),
      year: 1970 + (a % 50), genre: ['Rock'], disk: { no: 1, of: 1 }
    };
    return { album, artists: [{ artistId, name: artistName, libraryId: 'bench' }], tracks };
  };
  return true;
}`;

let jobs = 0;

/** Runs a long step in the page and polls for its end, so no driver call waits long. */
export async function job<T>(browser: WebdriverIO.Browser, body: string): Promise<T> {
  const id = `job${++jobs}`;
  await withDatabase(
    browser,
    `async (m) => {
      window.__benchJobs ??= {};
      window.__benchJobs.${id} = Promise.resolve((${body})(m)).then((value) => ({ value }), (e) => ({ failure: String(e?.message ?? e) }));
      return true;
    }`
  );
  for (;;) {
    const outcome = await runInPage<{ value?: T; failure?: string } | null>(
      browser,
      `async () => Promise.race([window.__benchJobs.${id}, new Promise((r) => setTimeout(() => r(null), 1000))])`
    );
    if (!outcome) continue;
    if (outcome.failure !== undefined) throw new Error(outcome.failure);
    return outcome.value as T;
  }
}
