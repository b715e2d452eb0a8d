// Tag reading: one album folder's source items become track, album, artist and lyrics rows.
// A folder is one album: every track read from it takes the album of its first readable track.
import { parseWebStream, type IAudioMetadata, type ILyricsTag } from 'music-metadata';
import { libraryDb, type AlbumRecord, type ArtistRecord, type LibraryDb, type MusicbrainzState, type TrackRecord } from '../database/db';
import { albumArtistIdOf, albumIdOf, albumPassArtists, trackArtistIdOf, trackIdOf } from '../database/ids';
import { fetch } from '../platform/http';
import { DEFAULT_CONNECT_TIMEOUT, DEFAULT_REQUEST_TIMEOUT } from '../shell/http';
import { createLimiter } from './limit';
import { FILES_PER_CALL, READS_IN_FLIGHT, STREAM_READER_OPTIONS, type TagOutcome } from './localTags';
import { readLocalFilesOffPage, readLocalTagsOffPage } from './tagWorkers';
import type { SourceItem } from './listers';

export { AUDIO_TYPES, READER_OPTIONS, READS_IN_FLIGHT, STREAM_READER_OPTIONS } from './localTags';

export const TRACK_TYPE = 'quorvel.MusicTrack';
export const ALBUM_TYPE = 'quorvel.MusicAlbum';

/** Tags that describe the album, kept on the album row and left off the track rows. */
const ALBUM_LEVEL_TAGS = [
  'albumartist',
  'albumartists',
  'albumartistsort',
  'asin',
  'barcode',
  'catalognumber',
  'isrc',
  'label',
  'media',
  'releasecountry',
  'releasestatus',
  'releasetype'
] as const;

/** Track-level fields removed from the album row. */
const TRACK_LEVEL_FIELDS = [
  'album',
  'artist',
  'artists',
  'artistsort',
  'bitRate',
  'codec',
  'container',
  'sourceRef',
  'sourceTrackId',
  'encodersettings',
  'href',
  'lossless',
  'musicbrainz_recordingid',
  'musicbrainz_trackid',
  'numberOfChannels',
  'sampleRate',
  'track',
  'trackId'
] as const;

// ---- reading ----

/** Limits of one tag read over HTTP, in milliseconds. */
export interface RemoteReadLimits {
  /** The whole read, as the HTTP helper bounds its requests. */
  overall: number;
  /** Time without a byte (headers included) after which the server counts as stalled. */
  stall: number;
}

export const REMOTE_READ_LIMITS: Readonly<RemoteReadLimits> = Object.freeze({ overall: DEFAULT_REQUEST_TIMEOUT, stall: 15_000 });

/** A tag read that ran into one of its limits: the file fails, the folder's other files go on. */
export class TagReadTimeout extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TagReadTimeout';
  }
}

/**
 * The body as the reader takes it, telling of every piece that arrives. It reads only when the
 * reader asks (no queue of its own), so what the reader leaves is never downloaded.
 */
function watchedBody(body: ReadableStream<Uint8Array>, onData: () => void): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        const { done, value } = await reader.read();
        if (done) return controller.close();
        onData();
        controller.enqueue(value);
      },
      cancel: (reason) => reader.cancel(reason)
    },
    { highWaterMark: 0 }
  );
}

async function readRemoteTags(href: string, limits: RemoteReadLimits): Promise<IAudioMetadata> {
  const controller = new AbortController();
  let timedOut: (error: TagReadTimeout) => void = () => {};
  const limitReached = new Promise<never>((_, reject) => (timedOut = reject));
  limitReached.catch(() => {});
  const fail = (message: string) => {
    const error = new TagReadTimeout(message);
    console.warn('READ TAGS |', message);
    timedOut(error);
    controller.abort();
  };
  const overall = setTimeout(() => fail(`Reading the tags of ${href} took longer than ${limits.overall / 1000} s`), limits.overall);
  let stall: ReturnType<typeof setTimeout> | undefined;
  const alive = () => {
    clearTimeout(stall);
    stall = setTimeout(() => fail(`Reading the tags of ${href} stalled: nothing arrived for ${limits.stall / 1000} s`), limits.stall);
  };
  alive();
  let body: ReadableStream<Uint8Array> | undefined;
  try {
    const response = await Promise.race([fetch(href, { signal: controller.signal, connectTimeout: DEFAULT_CONNECT_TIMEOUT }), limitReached]);
    alive();
    if (!response.ok) {
      void response.body?.cancel().catch(() => {});
      throw new Error(`HTTP ${response.status} reading tags of ${href}`);
    }
    if (!response.body) throw new Error(`No body reading tags of ${href}`);
    body = watchedBody(response.body, alive);
    const length = Number.parseInt(response.headers.get('Content-Length') ?? '', 10);
    const mimeType = response.headers.get('Content-Type') ?? undefined;
    let path: string | undefined;
    try {
      path = new URL(href).pathname;
    } catch {
      path = undefined;
    }
    const info = { mimeType, size: Number.isFinite(length) ? length : undefined, path, url: href };
    return await Promise.race([parseWebStream(body, info, { ...STREAM_READER_OPTIONS }), limitReached]);
  } finally {
    clearTimeout(overall);
    clearTimeout(stall);
    // Whatever the reader did not need is not downloaded; a stalled body is let go without waiting.
    if (controller.signal.aborted) void body?.cancel().catch(() => {});
    else await body?.cancel().catch(() => {});
  }
}

const LOCAL = 'file://';

/** The tag reader's result for a local file ("file://" + path) or an HTTP(S) address. */
export async function readTags({ href }: { href: string }, limits: RemoteReadLimits = REMOTE_READ_LIMITS): Promise<IAudioMetadata> {
  if (href.startsWith(LOCAL)) return readLocalTagsOffPage(href.slice(LOCAL.length));
  if (href.startsWith('http://') || href.startsWith('https://')) return readRemoteTags(href, limits);
  const scheme = href.split('://')[0];
  throw new Error(`Unsupported protocol: ${scheme || href}`);
}

// ---- records ----

type Common = IAudioMetadata['common'];

export interface TrackContext {
  sourceId: string;
  libraryId: string;
}

export interface TrackLyrics {
  content: string;
  language: string;
}

function nonEmpty<T>(list: T[] | undefined | null): list is T[] {
  return Array.isArray(list) && list.length > 0;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function artistsOf(common: Partial<Common>): string[] {
  if (nonEmpty(common.artists)) return common.artists;
  return present(common.artist) ? [common.artist!] : [];
}

const TIME_TAG = /^\[\d{2}:\d{2}(?:[.:]\d{1,3})?\]/;
const LEADING_TIME_TAG = /^\[\d{2}:\d{2}(?:[.:]\d{1,3})?\]\s*/;
const HEADER_LINE = /^\[\p{L}+:/u;

/** Timed lyrics become plain lines; anything else is only trimmed. */
export function cleanLyrics(text: string | undefined | null): string {
  if (!text) return '';
  const lines = text.split(/\r?\n/);
  if (!lines.some((line) => TIME_TAG.test(line.trim()))) return text.trim();
  return lines
    .map((line) => line.trim())
    .map((line) => (HEADER_LINE.test(line) ? '' : line.replace(LEADING_TIME_TAG, '')))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export function lyricsOf(list: ILyricsTag[] | undefined): TrackLyrics | undefined {
  if (!nonEmpty(list)) return undefined;
  const entry = list.find((l) => present(l.text)) ?? list[0];
  if (!present(entry.text)) return undefined;
  const content = cleanLyrics(entry.text);
  if (content === '') return undefined;
  return { content, language: present(entry.language) ? entry.language! : 'en' };
}

function withoutKeys<T extends object>(value: T, keys: readonly string[]): Record<string, unknown> {
  const copy = { ...value } as Record<string, unknown>;
  for (const key of keys) delete copy[key];
  return copy;
}

/** Steps 1 to 11 of a track row; album-level tags only when asked for (the album's base). */
function assemble(result: IAudioMetadata, item: SourceItem, context: TrackContext, keepAlbumTags: boolean): Record<string, unknown> {
  const { picture: _picture, lyrics: _lyrics, movementIndex, ...common } = result.common;
  const format = result.format;
  const record = withoutKeys(common, keepAlbumTags ? ['artists'] : [...ALBUM_LEVEL_TAGS, 'artists']);
  if (present(movementIndex?.no)) record.movementIndex = movementIndex;
  record.artists = artistsOf(common);
  record.sourceRef = item.sourceRef;
  record.sourceTrackId = item.sourceTrackId;
  record.sourceType = item.sourceType;
  record.type = TRACK_TYPE;
  record.artistId = trackArtistIdOf(common);
  record.duration = format.duration === undefined ? undefined : Math.round(format.duration);
  record.container = format.container;
  record.codec = format.codec;
  record.sampleRate = format.sampleRate;
  record.numberOfChannels = format.numberOfChannels;
  record.lossless = format.lossless;
  record.bitRate = format.bitrate === undefined ? undefined : Math.round(format.bitrate);
  record.sourceId = context.sourceId;
  record.libraryId = context.libraryId;
  record.trackId = trackIdOf(common);
  record.indexType = 'track';
  return record;
}

/** One track row from a reader result; `albumId` is set once the folder's album is known. */
export function buildTrackRecord(result: IAudioMetadata, item: SourceItem, context: TrackContext, albumId?: string): TrackRecord {
  const record = assemble(result, item, context, false) as TrackRecord;
  if (albumId !== undefined) record.albumId = albumId;
  return record;
}

function hasValue(value: unknown): boolean {
  return Array.isArray(value) ? value.length > 0 : present(value);
}

/** How far the first track's tags tie the album to MusicBrainz. */
export function musicbrainzStateOf(common: Partial<Common>): MusicbrainzState {
  if (present(common.musicbrainz_releasegroupid) && present(common.musicbrainz_albumid) && nonEmpty(common.musicbrainz_albumartistid)) {
    return { status: 'tagged', source: 'file', matchedAt: null };
  }
  const partial = Object.entries(common).some(([key, value]) => key.startsWith('musicbrainz_') && hasValue(value));
  return partial ? { status: 'partial', source: 'file', matchedAt: null } : { status: 'none', source: null, matchedAt: null };
}

function albumArtistsOf(common: Partial<Common>): string[] {
  if (nonEmpty(common.albumartists)) return common.albumartists;
  if (present(common.albumartist)) return [common.albumartist!];
  if (present(common.artist)) return [common.artist!];
  return [];
}

/**
 * The tracks as stored: one per id, the later read winning. A server can list one item several
 * times (a folder it reached through links), and such copies are not more tracks of the album.
 */
function distinctTracks(tracks: TrackRecord[]): TrackRecord[] {
  return [...new Map(tracks.map((track) => [track.trackId, track])).values()];
}

/** The folder's album row, from its first readable track and all tracks read. */
export function buildAlbumRecord(first: { result: IAudioMetadata; item: SourceItem }, tracks: TrackRecord[], context: TrackContext): AlbumRecord {
  const common = first.result.common;
  const stored = distinctTracks(tracks);
  const base = assemble(first.result, first.item, context, true);
  const albumArtistId = albumArtistIdOf(common);
  const releaseTypes = common.releasetype;
  Object.assign(base, {
    albumId: albumIdOf(common),
    albumArtistId,
    artistId: albumArtistId,
    mainReleaseType: nonEmpty(releaseTypes) ? releaseTypes[0] : '',
    title: common.album,
    albumartists: albumArtistsOf(common),
    tracks: stored.length,
    duration: stored.reduce((sum, t) => sum + (t.duration ?? 0), 0),
    indexType: 'album',
    type: ALBUM_TYPE,
    libraryId: context.libraryId,
    musicbrainz: musicbrainzStateOf(common),
    updateDate: new Date().toISOString()
  });
  return withoutKeys(base, TRACK_LEVEL_FIELDS) as AlbumRecord;
}

export interface AlbumMetadata {
  artists: ArtistRecord[];
  album: AlbumRecord;
  tracks: TrackRecord[];
  lyrics: (TrackLyrics & { trackId: string })[];
}

const readSlot = createLimiter(READS_IN_FLIGHT);

interface TrackRead {
  result: IAudioMetadata;
  item: SourceItem;
  track: TrackRecord;
  lyrics?: TrackLyrics;
}

/** What reading one folder's items gave: the tracks read, in item order, and how many failed. */
export interface FolderReads {
  read: TrackRead[];
  failed: number;
  /** What the user should know of the failures: reads that ran into their time limits. */
  warnings: string[];
}

function trackRead(result: IAudioMetadata, item: SourceItem, context: TrackContext): TrackRead {
  return { result, item, track: buildTrackRecord(result, item, context), lyrics: lyricsOf(result.common.lyrics) };
}

/** A track from a file's tags, or none where its tags cannot make one. */
function trackOrNone(result: IAudioMetadata, item: SourceItem, context: TrackContext): TrackRead | undefined {
  try {
    return trackRead(result, item, context);
  } catch {
    return undefined;
  }
}

interface WaitingRead {
  paths: string[];
  resolve: (outcomes: TagOutcome[]) => void;
  reject: (error: unknown) => void;
}

/** Local reads waiting for a slot: those that wait together go to the reader as one request. */
const waitingReads: WaitingRead[] = [];

/**
 * Local files' tags through a read slot. While every slot is taken, the reads that queue up (the
 * one file of each folder in the fast pass) are sent together once one frees, as many as one
 * bridge call carries: each request costs the page and the reader more than its files do.
 */
function readLocalFilesTogether(paths: string[]): Promise<TagOutcome[]> {
  return new Promise((resolve, reject) => {
    waitingReads.push({ paths, resolve, reject });
    void readSlot(async () => {
      const group: WaitingRead[] = [];
      let files = 0;
      while (waitingReads.length > 0 && (group.length === 0 || files + waitingReads[0].paths.length <= FILES_PER_CALL)) {
        const next = waitingReads.shift()!;
        group.push(next);
        files += next.paths.length;
      }
      // An earlier slot took this read along with its own.
      if (group.length === 0) return;
      try {
        const outcomes = await readLocalFilesOffPage(group.flatMap((read) => read.paths));
        let at = 0;
        for (const read of group) read.resolve(outcomes.slice(at, (at += read.paths.length)));
      } catch (error) {
        for (const read of group) read.reject(error);
      }
    });
  });
}

/** Local files together: their starts and ends come in one bridge call (a failed file is left out). */
async function readLocalItems(items: SourceItem[], context: TrackContext): Promise<(TrackRead | undefined)[]> {
  let outcomes: TagOutcome[];
  try {
    outcomes = await readLocalFilesTogether(items.map((item) => item.href.slice(LOCAL.length)));
  } catch {
    return items.map(() => undefined);
  }
  return outcomes.map((outcome, i) => ('error' in outcome ? undefined : trackOrNone(outcome.result, items[i], context)));
}

/**
 * Reads the items' tags (with `fast`, the first item's only). Several files are read at once,
 * but the outcome is kept in item order, so it is the same as reading them one after the other.
 */
export async function readFolderTracks({ items, context, fast = false }: { items: SourceItem[]; context: TrackContext; fast?: boolean }): Promise<FolderReads> {
  const chosen = fast ? items.slice(0, 1) : items;
  const warnings: string[] = [];
  const local = chosen.filter((item) => item.href.startsWith(LOCAL));
  const [localReads, others] = await Promise.all([
    local.length > 0 ? readLocalItems(local, context) : [],
    Promise.all(
      chosen
        .filter((item) => !item.href.startsWith(LOCAL))
        .map((item) =>
          readSlot(() => readTags({ href: item.href }))
            .then((result) => trackRead(result, item, context))
            .catch((error: unknown) => {
              if (error instanceof TagReadTimeout) warnings.push(error.message);
              return undefined;
            })
        )
    )
  ]);
  let nextLocal = 0;
  let nextOther = 0;
  const outcomes = chosen.map((item) => (item.href.startsWith(LOCAL) ? localReads[nextLocal++] : others[nextOther++]));
  const read = outcomes.filter((r): r is TrackRead => r !== undefined);
  return { read, failed: chosen.length - read.length, warnings };
}

/** The folder's rows from what its reads gave; fails when no item could be read. */
export function albumFromReads({ read, failed }: FolderReads, context: TrackContext): AlbumMetadata {
  if (failed > 0) console.warn('EXTRACT ALBUM METADATA | ERRORS |', failed);
  if (read.length === 0) throw new Error(`No tracks could be read for album: ${context.sourceId}`);

  const tracks = read.map((r) => r.track);
  const first = read[0];
  const album = buildAlbumRecord(first, tracks, context);
  const artists = albumPassArtists(first.result.common, tracks, context.libraryId);
  for (const track of tracks) track.albumId = album.albumId;
  const lyrics = read.filter((r) => r.lyrics).map((r) => ({ ...r.lyrics!, trackId: r.track.trackId }));
  return { artists, album, tracks, lyrics };
}

/** A stored album that was matched with MusicBrainz keeps that state when its folder is read again. */
export function keepMatchedState(album: AlbumRecord, stored: AlbumRecord | undefined): void {
  if (stored?.musicbrainz?.status === 'matched') album.musicbrainz = stored.musicbrainz;
}

/**
 * Reads the items (with `fast`, the first only) and builds the folder's rows. An item that
 * cannot be read is left out and counted; no readable item fails the folder.
 */
export async function extractAlbumMetadata(
  { items, context, fast = false }: { items: SourceItem[]; context: TrackContext; fast?: boolean },
  db: LibraryDb = libraryDb
): Promise<AlbumMetadata> {
  const metadata = albumFromReads(await readFolderTracks({ items, context, fast }), context);
  keepMatchedState(metadata.album, await db.albums.get(metadata.album.albumId));
  return metadata;
}

/** Writes a track's lyrics, keeping the time they were first stored. */
export async function saveLyrics(
  { trackId, content, language = 'en' }: { trackId: string; content: string; language?: string },
  db: LibraryDb = libraryDb
): Promise<void> {
  const stored = await db.lyrics.get(trackId);
  const now = new Date().toISOString();
  await db.lyrics.put({ trackId, content, language, createdAt: stored?.createdAt ?? now, updatedAt: now });
}
