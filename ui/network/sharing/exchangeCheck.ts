// Looking into a library exchange file before anything of it is written: it must have the
// exchange file's shape, and ids that later become file names must be plain. Runs in the
// inspection worker (and on the page where workers are missing); nothing here touches storage.
import { fileVersionOf, parseDatabaseBytes, type DatabaseImport } from '../../database/exchangeCore';

/** What the backup card and the import page show of a file. */
export interface ExchangeSummary {
  export_date: string;
  total_albums: number;
  total_tracks: number;
  total_artists: number;
  total_likes: number;
  total_offline_albums: number;
}

/** The records the file really holds, whatever its totals say. */
export interface ExchangeCounts {
  albums: number;
  tracks: number;
  artists: number;
  likes: number;
  playbackHistory: number;
}

export interface ExchangeInspection {
  summary: ExchangeSummary;
  counts: ExchangeCounts;
}

export interface InspectOptions {
  /** A file from another device must carry its schema version as a number. */
  strictVersion?: boolean;
}

const REQUIRED_LISTS = ['artists', 'albums', 'tracks'] as const;
const OPTIONAL_LISTS = ['likes', 'playbackHistory', 'downloads', 'lyrics', 'dlna_libraries'] as const;

/** Fields that must be ids (keys first): required ones are the table's key. */
const ID_FIELDS: Record<string, { required: string[]; optional: string[] }> = {
  artists: { required: ['artistId'], optional: [] },
  albums: { required: ['albumId'], optional: ['artistId'] },
  tracks: { required: ['trackId'], optional: ['albumId', 'artistId'] },
  likes: { required: [], optional: ['itemId'] },
  playbackHistory: { required: [], optional: ['trackId', 'albumId'] },
  downloads: { required: ['itemId'], optional: [] },
  lyrics: { required: ['trackId'], optional: [] }
};

export class ExchangeShapeError extends Error {
  constructor(detail: string) {
    super(`The file is not a library export: ${detail}.`);
    this.name = 'ExchangeShapeError';
  }
}

const CONTROL = /[\u0000-\u001f\u007f]/;

/** Ids end up in file names (covers, offline copies): no separators, no "..", no control characters. */
export function isPlainId(value: unknown): value is string {
  return typeof value === 'string' && value !== '' && value.length <= 1024 && !/[\\/]/.test(value) && !value.includes('..') && !CONTROL.test(value);
}

function shown(value: unknown): string {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function checkRecords(list: string, rows: unknown[]): void {
  const fields = ID_FIELDS[list];
  for (const row of rows) {
    if (!isRecord(row)) throw new ExchangeShapeError(`an entry of "${list}" is not a record`);
    if (!fields) continue;
    for (const field of fields.required) {
      if (typeof row[field] !== 'string' || row[field] === '') throw new ExchangeShapeError(`an entry of "${list}" has no text "${field}"`);
    }
    for (const field of [...fields.required, ...fields.optional]) {
      const value = row[field];
      if (value === undefined || value === null) continue;
      if (!isPlainId(value)) throw new ExchangeShapeError(`"${list}" holds an unsafe ${field}: ${shown(value)}`);
    }
    if (list === 'albums' && row.covers !== undefined && row.covers !== null) {
      if (!Array.isArray(row.covers) || !row.covers.every(isPlainId)) {
        throw new ExchangeShapeError(`"albums" holds an unsafe cover name: ${shown(row.covers)}`);
      }
    }
  }
}

/** Library entries are handed to the libraries store after the records are written: one it refuses must not get that far. */
function checkLibraries(rows: unknown[]): void {
  for (const row of rows) {
    if (!isRecord(row)) throw new ExchangeShapeError('an entry of "dlna_libraries" is not a record');
    if (row.type === 'filesystem') continue;
    const id = row.libraryId || row.UDN;
    if (typeof id !== 'string' || id === '') throw new ExchangeShapeError('a library of "dlna_libraries" has neither a "libraryId" nor a "UDN"');
  }
}

const numberOr0 = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const lengthOf = (value: unknown) => (Array.isArray(value) ? value.length : 0);

/** Throws an `ExchangeShapeError` naming the first thing wrong; answers what the file holds. */
export function inspectExchange(data: unknown, { strictVersion = false }: InspectOptions = {}): ExchangeInspection {
  if (!isRecord(data)) throw new ExchangeShapeError('it is not a JSON object');
  if (strictVersion) {
    if (typeof data.version !== 'number' || !Number.isSafeInteger(data.version) || data.version < 0) {
      throw new ExchangeShapeError('its "version" is missing or not a number');
    }
  } else {
    try {
      fileVersionOf(data as DatabaseImport);
    } catch {
      throw new ExchangeShapeError(`its "version" ${shown(data.version)} is not a schema version`);
    }
  }
  for (const list of REQUIRED_LISTS) {
    if (!(list in data)) throw new ExchangeShapeError(`"${list}" is missing`);
  }
  for (const list of [...REQUIRED_LISTS, ...OPTIONAL_LISTS]) {
    const rows = data[list];
    if (rows === undefined && !REQUIRED_LISTS.includes(list as (typeof REQUIRED_LISTS)[number])) continue;
    if (!Array.isArray(rows)) throw new ExchangeShapeError(`"${list}" is not a list`);
    if (list === 'dlna_libraries') checkLibraries(rows);
    else checkRecords(list, rows);
  }
  return {
    summary: {
      export_date: typeof data.export_date === 'string' ? data.export_date : '',
      total_albums: numberOr0(data.total_albums),
      total_tracks: numberOr0(data.total_tracks),
      total_artists: numberOr0(data.total_artists),
      total_likes: numberOr0(data.total_likes),
      total_offline_albums: numberOr0(data.total_offline_albums)
    },
    counts: {
      albums: lengthOf(data.albums),
      tracks: lengthOf(data.tracks),
      artists: lengthOf(data.artists),
      likes: lengthOf(data.likes),
      playbackHistory: lengthOf(data.playbackHistory)
    }
  };
}

/** The file's text parsed and inspected; an empty file or a JSON null is no data at all. */
export function inspectExchangeBytes(bytes: Uint8Array, options: InspectOptions = {}): ExchangeInspection {
  return inspectExchange(parseDatabaseBytes(bytes), options);
}
