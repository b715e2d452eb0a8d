// Writing a confirmed match: the release group, release and artist ids into the album and into
// every paired track, all in one transaction.
import { libraryDb, type AlbumRecord, type LibraryDb, type TrackRecord } from '../../database/db';
import { isMusicBrainzId, type ArtistCredit } from './client';
import type { TrackMatch } from './matching';

export interface MatchToApply {
  albumId: string;
  releaseGroupId: string;
  releaseId: string;
  artistCredits: ArtistCredit[];
  trackMatches: TrackMatch[];
}

export interface AppliedMatch {
  albumId: string;
  matchedAt: string;
  tracksUpdated: number;
}

/** The credited artists' ids, in order. */
export function albumArtistIds(credits: ArtistCredit[]): string[] {
  return credits.map((credit) => credit.artist?.id).filter((id): id is string => typeof id === 'string' && id !== '');
}

export async function applyMusicBrainzMatch(match: MatchToApply, db: LibraryDb = libraryDb): Promise<AppliedMatch> {
  const { albumId, releaseGroupId, releaseId, artistCredits, trackMatches } = match;
  // These ids are later put into request paths (covers) and links.
  if (!isMusicBrainzId(releaseGroupId) || !isMusicBrainzId(releaseId)) throw new Error('Not a MusicBrainz id.');
  const matchedAt = new Date().toISOString();
  const ids = {
    musicbrainz_releasegroupid: releaseGroupId,
    musicbrainz_albumid: releaseId,
    musicbrainz_albumartistid: albumArtistIds(artistCredits)
  };
  const albumChanges: Partial<AlbumRecord> = {
    ...ids,
    musicbrainz: { status: 'matched', source: 'api', matchedAt },
    updateDate: matchedAt,
    coverCheckedAt: null
  };
  const trackChanges = trackMatches
    .filter((m): m is TrackMatch & { matched: NonNullable<TrackMatch['matched']> } => m.matched !== null && m.matchMethod !== 'none')
    .map((m) => ({
      key: m.localTrackId,
      changes: {
        musicbrainz_recordingid: m.matched.id,
        musicbrainz_trackid: m.matched.trackId,
        ...ids
      } satisfies Partial<TrackRecord>
    }));
  await db.transaction('rw', db.albums, db.tracks, async () => {
    // An album removed meanwhile (a reset, a new import) is not half written.
    if ((await db.albums.update(albumId, albumChanges)) === 0) throw new Error(`Album not found: ${albumId}`);
    if (trackChanges.length > 0) await db.tracks.bulkUpdate(trackChanges);
  });
  return { albumId, matchedAt, tracksUpdated: trackChanges.length };
}
