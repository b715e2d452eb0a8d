// Build settings of the MusicBrainz web service, the Cover Art Archive and the product address
// that the User-Agent names. The services ask every client to say who it is.
const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

export interface MusicBrainzServices {
  /** The web service and web site, without a trailing slash. */
  musicBrainzUrl: string;
  coverArtArchiveUrl: string;
  productUrl: string;
}

const trimmed = (value: string | undefined, fallback: string) => (value ? value : fallback).replace(/\/+$/, '');

export const MUSICBRAINZ_SERVICES: MusicBrainzServices = {
  musicBrainzUrl: trimmed(env.VITE_ZELVIC_MUSICBRAINZ_URL, 'https://musicbrainz.org'),
  coverArtArchiveUrl: trimmed(env.VITE_ZELVIC_COVER_ART_ARCHIVE_URL, 'https://coverartarchive.org'),
  productUrl: trimmed(env.VITE_ZELVIC_PRODUCT_URL, 'https://zelvic.music')
};

/** End-to-end tests point the services at a stand-in on loopback (see automation.ts). */
export function configureMusicBrainzServices(changes: Partial<MusicBrainzServices>): void {
  for (const [key, value] of Object.entries(changes)) {
    if (typeof value === 'string') MUSICBRAINZ_SERVICES[key as keyof MusicBrainzServices] = trimmed(value, value);
  }
}

export function userAgent(): string {
  return `Zelvic/0.8 ( ${MUSICBRAINZ_SERVICES.productUrl} )`;
}
