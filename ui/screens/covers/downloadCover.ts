// Looking a cover up in the Cover Art Archive by the album's release id, and keeping its
// thumbnail under the application's local data folder.
import { subDays } from 'date-fns';
import { libraryDb, type AlbumRecord, type LibraryDb } from '../../database/db';
import { updateAlbum } from '../../database/queries';
import { storeCover } from '../../shell/appData';
import { categoryOf, fetchCoverImage, getCoverArtImages, isMusicBrainzId, MusicBrainzError } from '../musicbrainz/client';

export const MISSING_THUMBNAIL = 'Missing thumbnail in MB response.';
/** A lookup that found no cover is not repeated for this long. */
export const COVER_RETRY_DAYS = 7;

export type PictureExtension = 'png' | 'jpg' | 'webp';

/** The picture's type by its first bytes, whatever the server called it; none for anything else. */
export function pictureExtension(bytes: Uint8Array): PictureExtension | undefined {
  const starts = (offset: number, ...values: number[]) => values.every((value, i) => bytes[offset + i] === value);
  if (starts(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'png';
  if (starts(0, 0xff, 0xd8, 0xff)) return 'jpg';
  if (starts(0, 0x52, 0x49, 0x46, 0x46) && starts(8, 0x57, 0x45, 0x42, 0x50)) return 'webp';
  return undefined;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The small thumbnail of the first listed picture: its "250" address, else its "small" one. */
export function thumbnailAddress(listing: Json): string {
  const images = Array.isArray(listing.images) ? listing.images : [];
  if (images.length === 0) throw new MusicBrainzError('The archive lists no picture for this release.', 'content');
  const thumbnails = isObject(images[0]) && isObject(images[0].thumbnails) ? images[0].thumbnails : {};
  const address = [thumbnails['250'], thumbnails.small].find((value) => typeof value === 'string' && value !== '');
  if (typeof address !== 'string' || !/^https?:\/\//i.test(address)) throw new MusicBrainzError(MISSING_THUMBNAIL, 'content');
  return address;
}

/**
 * Outcomes that a new try would not change (no picture, a refused request, a file that is no
 * picture) hold the next lookup back for days; a network failure or a busy server does not.
 */
export function isContentOutcome(error: unknown): boolean {
  const category = categoryOf(error);
  if (category === 'content') return true;
  const status = (error as { response?: { status?: number } }).response?.status;
  return category === 'client' && status !== 408 && status !== 429;
}

/** Whether a cover may be looked for now: online, and no lookup found nothing in the last days. */
export function mayLookUpCover(album: Pick<AlbumRecord, 'coverCheckedAt'>, { online, now }: { online: boolean; now: Date }): boolean {
  if (!online) return false;
  const checked = typeof album.coverCheckedAt === 'string' ? Date.parse(album.coverCheckedAt) : Number.NaN;
  return !(Number.isFinite(checked) && checked > subDays(now, COVER_RETRY_DAYS).getTime());
}

class StaleCoverError extends Error {
  constructor(albumId: string) {
    super(`The album changed while its cover downloaded: ${albumId}`);
    this.name = 'StaleCoverError';
  }
}

/** Still the album the download began for: same release, not removed. */
async function sameRelease(album: AlbumRecord, db: LibraryDb): Promise<boolean> {
  const current = await db.albums.get(album.albumId);
  return current !== undefined && current.musicbrainz_albumid === album.musicbrainz_albumid;
}

/**
 * Downloads the album's thumbnail and records it as the album's cover. An album without a
 * release id answers with no cover and writes nothing.
 */
export async function downloadCover(album: AlbumRecord, db: LibraryDb = libraryDb): Promise<AlbumRecord> {
  const releaseId = album.musicbrainz_albumid;
  if (!isMusicBrainzId(releaseId)) {
    console.debug('DOWNLOAD COVER | MISS | Missing MBID | ', album.title);
    return { ...album, covers: [] };
  }
  const downloadUrl = thumbnailAddress(await getCoverArtImages(releaseId));
  console.debug('DOWNLOAD COVER | FOUND |', { title: album.title, downloadUrl });

  const bytes = new Uint8Array((await fetchCoverImage(downloadUrl)).data);
  const extension = pictureExtension(bytes);
  if (!extension) throw new MusicBrainzError('The cover is not a PNG, JPEG or WebP picture.', 'content');

  // Matched to another release meanwhile: this picture is not the album's any more.
  if (!(await sameRelease(album, db))) throw new StaleCoverError(album.albumId);
  const filename = `${album.albumId}-cover.${extension}`;
  const stored = await storeCover({ filename, data: bytes });
  console.debug('DOWNLOAD COVER | STORED |', album.title, stored);

  const covers = [filename];
  await db.transaction('rw', db.albums, async () => {
    if (!(await sameRelease(album, db))) throw new StaleCoverError(album.albumId);
    await updateAlbum(album.albumId, { covers }, db);
  });
  console.log('DOWNLOAD COVER | UPDATED |', album.albumId);
  return { ...album, covers };
}
