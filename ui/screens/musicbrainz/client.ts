// Requests to the MusicBrainz web service and the Cover Art Archive, and the summaries read from
// their answers. Every answer is outside data: ids are checked before they go into a path, and
// every field is read as text or number, never trusted to have the documented shape.
import { httpGet, type HttpOptions, type HttpResult } from '../../shell/http';
import { createLimiter, createSpacedQueue } from './pacing';
import { MUSICBRAINZ_SERVICES, userAgent } from './settings';

// ---- errors ----

export type ErrorCategory = 'content' | 'client' | 'server' | 'network';

/** A failure with its category: "content" when the service answered with nothing usable. */
export class MusicBrainzError extends Error {
  constructor(
    message: string,
    readonly category: ErrorCategory
  ) {
    super(message);
    this.name = 'MusicBrainzError';
  }
}

function statusOf(error: unknown): number | undefined {
  const status = (error as { response?: { status?: unknown } } | null | undefined)?.response?.status;
  return typeof status === 'number' ? status : undefined;
}

/** By the HTTP status of the answer: 4xx "client", 5xx "server", none "network". */
export function getErrorCategory(error: unknown): ErrorCategory {
  const status = statusOf(error);
  if (status !== undefined && status >= 400 && status <= 499) return 'client';
  if (status !== undefined && status >= 500) return 'server';
  return 'network';
}

/** The error's own category when it carries one, else the one of its status. */
export function categoryOf(error: unknown): ErrorCategory {
  const own = (error as { category?: unknown } | null | undefined)?.category;
  return own === 'content' || own === 'client' || own === 'server' || own === 'network' ? own : getErrorCategory(error);
}

// ---- ids ----

const MBID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Ids go into request paths and links only in the service's own form; anything else is missing. */
export function isMusicBrainzId(value: unknown): value is string {
  return typeof value === 'string' && MBID.test(value);
}

function checkedId(value: unknown): string {
  if (!isMusicBrainzId(value)) throw new MusicBrainzError(`Not a MusicBrainz id: ${String(value)}`, 'content');
  return value.toLowerCase();
}

/** The service's page of a release group on its web site, or nothing for an id of another form. */
export function releaseGroupPage(id: unknown): string | undefined {
  if (!isMusicBrainzId(id)) return undefined;
  const page = `${MUSICBRAINZ_SERVICES.musicBrainzUrl}/release-group/${id.toLowerCase()}`;
  return page.startsWith('https://') ? page : undefined;
}

// ---- summaries ----

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const numberOrText = (value: unknown): number | string | undefined =>
  typeof value === 'number' || typeof value === 'string' ? value : undefined;

export interface ArtistCredit {
  name?: string;
  joinphrase?: string;
  artist?: { id?: string; name?: string };
  [key: string]: unknown;
}

export interface ReleaseGroupSummary {
  id: string;
  title: string;
  primaryType: string;
  firstReleaseDate: string;
  artistCredit: string;
  artistCredits: ArtistCredit[];
  score: number | string | undefined;
}

export interface ReleaseSummary {
  id: string;
  title: string;
  date: string;
  country: string;
  status: string;
  barcode: string;
  hasCoverArt?: boolean;
}

export interface RecordingSummary {
  id: string;
  trackId: string;
  title: string;
  position: number | string | undefined;
  diskNumber: number | string | undefined;
  /** Milliseconds. */
  length: number | undefined;
}

/** Each credited name followed by its join phrase, all run together. */
export function artistCreditText(credits: unknown): string {
  return list(credits)
    .filter(isObject)
    .map((credit) => `${text(credit.name) || text(isObject(credit.artist) ? credit.artist.name : '')}${text(credit.joinphrase)}`)
    .join('');
}

function artistCredits(value: unknown): ArtistCredit[] {
  return list(value).filter(isObject) as ArtistCredit[];
}

export function toReleaseGroupSummary(entry: Json): ReleaseGroupSummary {
  return {
    id: text(entry.id),
    title: text(entry.title),
    primaryType: text(entry['primary-type']),
    firstReleaseDate: text(entry['first-release-date']),
    artistCredit: artistCreditText(entry['artist-credit']),
    artistCredits: artistCredits(entry['artist-credit']),
    score: numberOrText(entry.score)
  };
}

export function toReleaseSummary(entry: Json): ReleaseSummary {
  return {
    id: text(entry.id),
    title: text(entry.title),
    date: text(entry.date),
    country: text(entry.country),
    status: text(entry.status),
    barcode: text(entry.barcode)
  };
}

/** One per track of every medium, media and tracks in their order. */
export function toRecordings(media: unknown): RecordingSummary[] {
  const recordings: RecordingSummary[] = [];
  for (const medium of list(media).filter(isObject)) {
    for (const track of list(medium.tracks).filter(isObject)) {
      const recording = isObject(track.recording) ? track.recording : {};
      const length = typeof recording.length === 'number' ? recording.length : track.length;
      recordings.push({
        id: text(recording.id),
        trackId: text(track.id),
        title: text(recording.title) || text(track.title),
        position: numberOrText(track.position) ?? numberOrText(track.number),
        diskNumber: numberOrText(medium.position),
        length: typeof length === 'number' ? length : undefined
      });
    }
  }
  return recordings;
}

// ---- requests ----

/** One queue for the web service: a second between requests, as the service demands. */
export const MUSICBRAINZ_SPACING_MS = 1000;
/** A 503 is asked again once, after its Retry-After, waiting no longer than this. */
export const RETRY_AFTER_CAP_MS = 10_000;
export const COVER_ART_ARCHIVE_CONCURRENCY = 4;
export const COVER_IMAGE_MAX_BYTES = 10 * 1024 * 1024;

// A stalled service ends in an error the page can offer Retry for, not in a spinner for ever.
const REQUEST_TIMEOUT_MS = 15_000;
const JSON_MAX_BYTES = 4 * 1024 * 1024;

const musicBrainzQueue = createSpacedQueue(MUSICBRAINZ_SPACING_MS);
const coverArtArchiveSlots = createLimiter(COVER_ART_ARCHIVE_CONCURRENCY);

/** Retry-After as seconds or as an HTTP date, in milliseconds from now, within the cap. */
export function retryDelay(value: string | undefined, now = Date.now()): number {
  if (!value) return 0;
  const trimmedValue = value.trim();
  const ms = /^\d+$/.test(trimmedValue) ? Number(trimmedValue) * 1000 : Date.parse(trimmedValue) - now;
  return Number.isFinite(ms) ? Math.min(Math.max(ms, 0), RETRY_AFTER_CAP_MS) : 0;
}

export type Parameters = ReadonlyArray<readonly [string, string]>;

/** The web service's address for a path: `fmt=json` first, then the parameters in order. */
export function musicBrainzUrl(path: string, parameters: Parameters = []): string {
  const query = new URLSearchParams([['fmt', 'json'], ...parameters.map(([k, v]) => [k, v] as [string, string])]);
  return `${MUSICBRAINZ_SERVICES.musicBrainzUrl}/ws/2${path}?${query}`;
}

function jsonObject(result: HttpResult): Json {
  if (!isObject(result.data)) throw new MusicBrainzError('The service answered something other than JSON.', 'server');
  return result.data;
}

export async function musicBrainzGet(path: string, parameters: Parameters = [], options: HttpOptions = {}): Promise<Json> {
  const url = musicBrainzUrl(path, parameters);
  const request = () =>
    httpGet(url, {
      timeout: 2000,
      requestTimeout: REQUEST_TIMEOUT_MS,
      maxBodyBytes: JSON_MAX_BYTES,
      ...options,
      headers: { 'User-Agent': userAgent(), Accept: 'application/json', ...options.headers }
    });
  return musicBrainzQueue(async (turn) => {
    try {
      return jsonObject(await turn(request));
    } catch (error) {
      if (statusOf(error) !== 503) throw error;
      const headers = (error as { response: HttpResult }).response.headers;
      return jsonObject(await turn(request, retryDelay(headers['retry-after'])));
    }
  });
}

export function coverArtArchiveGet(path: string, options: HttpOptions = {}): Promise<Json> {
  return coverArtArchiveSlots(async () =>
    jsonObject(
      await httpGet(`${MUSICBRAINZ_SERVICES.coverArtArchiveUrl}${path}`, {
        requestTimeout: REQUEST_TIMEOUT_MS,
        maxBodyBytes: JSON_MAX_BYTES,
        ...options,
        headers: { 'User-Agent': userAgent(), Accept: 'application/json', ...options.headers }
      })
    )
  );
}

/** The picture's bytes, read as bytes whatever the answer calls them, and no more than the cap. */
export function fetchCoverImage(address: string): Promise<HttpResult<ArrayBuffer>> {
  const secure = address.replaceAll('http://', 'https://');
  return coverArtArchiveSlots(() =>
    httpGet<ArrayBuffer>(secure, {
      requestTimeout: REQUEST_TIMEOUT_MS,
      maxBodyBytes: COVER_IMAGE_MAX_BYTES,
      reader: 'arrayBuffer',
      headers: { 'User-Agent': userAgent() }
    })
  );
}

// ---- operations ----

export const NO_RESULTS = 'No results found on MusicBrainz.';

/** A quoted Lucene value: quotes and backslashes inside it are escaped, so any title is searchable. */
export function luceneValue(value: string): string {
  return `"${value.replace(/[\\"]/g, '\\$&')}"`;
}

export function releaseGroupQuery({ artist, album, type }: { artist?: string; album?: string; type?: string }): string {
  const parts: string[] = [];
  if (album) parts.push(`releasegroup:${luceneValue(album)}`);
  if (artist) parts.push(`artist:${luceneValue(artist)}`);
  if (type) parts.push(`primarytype:${luceneValue(type)}`);
  return parts.join(' AND ');
}

export async function searchReleaseGroups(
  terms: { artist?: string; album?: string; type?: string },
  { limit = 10, ...options }: HttpOptions & { limit?: number } = {}
): Promise<ReleaseGroupSummary[]> {
  const data = await musicBrainzGet(
    '/release-group',
    [
      ['query', releaseGroupQuery(terms)],
      ['limit', String(limit)],
      ['offset', '0']
    ],
    options
  );
  const groups = list(data['release-groups']).filter(isObject).map(toReleaseGroupSummary);
  if (groups.length === 0) throw new MusicBrainzError(NO_RESULTS, 'content');
  return groups;
}

export interface ReleaseGroupLookup {
  releaseGroup: Pick<ReleaseGroupSummary, 'id' | 'title' | 'primaryType' | 'artistCredit' | 'artistCredits'>;
  releases: ReleaseSummary[];
}

export async function lookupReleaseGroup(id: string): Promise<ReleaseGroupLookup> {
  const data = await musicBrainzGet(`/release-group/${checkedId(id)}`, [['inc', 'artist-credits+releases']]);
  const { id: groupId, title, primaryType, artistCredit, artistCredits } = toReleaseGroupSummary(data);
  return {
    releaseGroup: { id: groupId, title, primaryType, artistCredit, artistCredits },
    releases: list(data.releases).filter(isObject).map(toReleaseSummary)
  };
}

export async function lookupRelease(id: string): Promise<{ release: ReleaseSummary; recordings: RecordingSummary[] }> {
  const data = await musicBrainzGet(`/release/${checkedId(id)}`, [['inc', 'artist-credits+recordings+release-groups']]);
  return { release: toReleaseSummary(data), recordings: toRecordings(data.media) };
}

/** The archive's listing of a release's pictures; fails when it has none (404). */
export async function getCoverArtImages(releaseId: string): Promise<Json> {
  return coverArtArchiveGet(`/release/${checkedId(releaseId)}`);
}

/** Each release with `hasCoverArt`: whether the archive lists pictures for it. */
export function withCoverArtFlags(releases: ReleaseSummary[]): Promise<ReleaseSummary[]> {
  return Promise.all(
    releases.map(async (release) => ({
      ...release,
      hasCoverArt: await getCoverArtImages(release.id).then(
        () => true,
        () => false
      )
    }))
  );
}
