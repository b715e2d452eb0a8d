// The album page's information lines, as plain values the view joins with "•".
import type { AlbumRecord, TrackRecord } from '../../database/db';
import { codecLabel, formatMinutes } from '../../shell/values';
import { isMusicBrainzId } from '../musicbrainz/client';
import { MUSICBRAINZ_SERVICES } from '../musicbrainz/settings';

export function kindLabel(album: AlbumRecord): string {
  return album.mainReleaseType ? album.mainReleaseType : 'Unknown';
}

export function discsLabel(count: number): string {
  return `${count} ${count === 1 ? 'disc' : 'discs'}`;
}

/** The byline after the album artist: year, track count, length and the first track's codec. */
export function bylineParts(album: AlbumRecord, tracks: Pick<TrackRecord, 'codec'>[]): string[] {
  const parts: string[] = [];
  if (album.year !== undefined && album.year !== null && album.year !== '') parts.push(String(album.year));
  parts.push(`${tracks.length} tracks`);
  parts.push(formatMinutes(typeof album.duration === 'number' ? album.duration : 0));
  const codec = tracks[0]?.codec;
  if (codec) parts.push(codecLabel(codec));
  return parts;
}

export function discCount(album: AlbumRecord): number | undefined {
  const disk = album.disk as { of?: number | null } | undefined;
  return typeof disk?.of === 'number' ? disk.of : undefined;
}

export function genres(album: AlbumRecord): string[] {
  const genre = album.genre;
  if (Array.isArray(genre)) return genre.filter((g): g is string => typeof g === 'string' && g !== '');
  return typeof genre === 'string' && genre !== '' ? [genre] : [];
}

/** Identified: matched or tagged in some way, and holding a release id of the service's form. */
export function isIdentified(album: AlbumRecord | undefined): boolean {
  return !!album && album.musicbrainz?.status !== undefined && album.musicbrainz.status !== 'none' && isMusicBrainzId(album.musicbrainz_albumid);
}

export function releasePage(album: AlbumRecord): string {
  return `${MUSICBRAINZ_SERVICES.musicBrainzUrl}/release/${String(album.musicbrainz_albumid).toLowerCase()}`;
}

/** Only a web address of https is offered as the outside link. */
export function spotifyLink(album: AlbumRecord): string | undefined {
  const link = album.spotifyAlbumLink;
  if (typeof link !== 'string') return undefined;
  try {
    return new URL(link).protocol === 'https:' ? link : undefined;
  } catch {
    return undefined;
  }
}
