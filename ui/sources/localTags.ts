// Tag reading of local files: the bridge's range reads, only as far as the reader asks. It
// imports nothing of the page's state, so the tag reader worker runs it too.
import { parseFromTokenizer, type IAudioMetadata, type IOptions } from 'music-metadata';
import { AbstractRandomAccessTokenizer, EndOfStreamError, type INormalizedReadChunkOptions, type IRandomAccessFileInfo } from 'strtok3';
import { readFileEnds, readFileRange, type FileEnds } from '../platform/fs';
import { configureIpc } from '../platform/ipc';
import { createLimiter } from './limit';

/** The type handed to the tag reader, by lower-cased file extension. */
export const AUDIO_TYPES: Readonly<Record<string, string>> = Object.freeze({
  mp3: 'audio/mpeg',
  flac: 'audio/flac',
  ogg: 'audio/ogg',
  opus: 'audio/opus',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  aac: 'audio/aac',
  wma: 'audio/x-ms-wma'
});

// Durations right where headers lack them (ADTS AAC, MP3 without a Xing header); pictures are
// never stored, so they are skipped instead of decoded. The reader writes into its options, so
// every read gets a copy.
export const READER_OPTIONS: Readonly<IOptions> = Object.freeze({ duration: true, skipCovers: true });
// A stream cannot jump to its end: once the headers gave tags, the trailing ID3v1 block is not
// worth downloading the whole body for (files without header tags are still read to the end).
export const STREAM_READER_OPTIONS: Readonly<IOptions> = Object.freeze({ ...READER_OPTIONS, skipPostHeaders: true });

/** Bytes read from where the reader asks for more: its many small reads cost few bridge calls. */
const READ_AHEAD = 128 * 1024;
/**
 * The first read: headers without a picture fit, and what the reader skips is never read. Every
 * byte crosses the bridge, so a whole small file (the reader needs a few KiB of it) costs more.
 */
const HEAD = 16 * 1024;
/** The end of a file, where trailing tags sit, is read on its own and small. */
const TAIL = 4 * 1024;
const KEPT_WINDOWS = 8;

/** Tag reads in flight at once, over every folder being read: enough to hide the bridge's round trip. */
export const READS_IN_FLIGHT = 16;
/** The reads of files whose tags lie beyond their start and end, over every file being parsed. */
const furtherRead = createLimiter(READS_IN_FLIGHT);
const readFurther = (path: string, offset: number, length: number) => furtherRead(() => readFileRange(path, offset, length));

interface Window {
  start: number;
  bytes: Uint8Array;
}

/**
 * A local file read through the bridge's binary path only as far as the reader asks: it reads
 * headers and footers at random positions and skips what it does not need.
 */
class FileRangeTokenizer extends AbstractRandomAccessTokenizer {
  fileInfo: IRandomAccessFileInfo;
  readonly #path: string;
  /** Recently read parts of the file, the latest used last. */
  readonly #windows: Window[] = [];
  /** Bytes read over the bridge for this file, its first read included. */
  fetched: number;

  constructor(path: string, mimeType: string, ends: { size: number; head: Uint8Array; tail: Uint8Array; tailAt: number }) {
    super();
    this.#path = path;
    this.fileInfo = { path, mimeType, size: ends.size };
    this.#keep({ start: 0, bytes: ends.head });
    if (ends.tail.byteLength > 0) this.#keep({ start: ends.tailAt, bytes: ends.tail });
    this.fetched = ends.head.byteLength + ends.tail.byteLength;
  }

  #keep(window: Window): void {
    this.#windows.push(window);
    if (this.#windows.length > KEPT_WINDOWS) this.#windows.shift();
  }

  async #windowAt(at: number): Promise<Window> {
    const index = this.#windows.findIndex((w) => at >= w.start && at < w.start + w.bytes.byteLength);
    if (index >= 0) {
      const [found] = this.#windows.splice(index, 1);
      this.#windows.push(found);
      return found;
    }
    const size = this.fileInfo.size;
    const start = size - at <= TAIL ? Math.max(0, size - TAIL) : at;
    const { bytes } = await readFurther(this.#path, start, Math.min(READ_AHEAD, size - start));
    this.fetched += bytes.byteLength;
    const window = { start, bytes };
    this.#keep(window);
    return window;
  }

  protected async readAt(target: Uint8Array, { position, length, mayBeLess }: INormalizedReadChunkOptions): Promise<number> {
    const available = Math.max(0, Math.min(length, this.fileInfo.size - position));
    if (available < length && !mayBeLess) throw new EndOfStreamError();
    if (available > READ_AHEAD) {
      // Big spans (an embedded tag block, a run of frames) in one read, not kept.
      const { bytes } = await readFurther(this.#path, position, available);
      this.fetched += bytes.byteLength;
      if (bytes.byteLength < available && !mayBeLess) throw new EndOfStreamError();
      target.set(bytes.subarray(0, available));
      return Math.min(bytes.byteLength, available);
    }
    let copied = 0;
    while (copied < available) {
      const at = position + copied;
      const window = await this.#windowAt(at);
      const offset = at - window.start;
      const n = Math.min(window.bytes.byteLength - offset, available - copied);
      if (n <= 0) {
        // The file got shorter since its size was read.
        if (mayBeLess) break;
        throw new EndOfStreamError();
      }
      target.set(window.bytes.subarray(offset, offset + n), copied);
      copied += n;
    }
    return copied;
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function typeOf(path: string): string {
  const extension = extensionOf(path);
  const type = Object.hasOwn(AUDIO_TYPES, extension) ? AUDIO_TYPES[extension] : undefined;
  if (!type) throw new Error(`Unknown audio extension: .${extension}`);
  return type;
}

/** One file's tags with what reading them took over the bridge, or the failure's text. */
export type TagOutcome = { result: IAudioMetadata; bytes: number } | { error: string };

async function parseFile(path: string, type: string, ends: FileEnds): Promise<TagOutcome> {
  if ('error' in ends) return ends;
  const tokenizer = new FileRangeTokenizer(path, type, ends);
  try {
    return { result: await parseFromTokenizer(tokenizer, { ...READER_OPTIONS }), bytes: tokenizer.fetched };
  } catch (error) {
    return { error: errorText(error) };
  } finally {
    await tokenizer.close();
  }
}

/** Files read in one bridge call at most, so that its answer stays small. */
export const FILES_PER_CALL = 32;

/**
 * The tags of several files, in their order: their starts and ends come in one bridge call, and
 * only a file whose tags lie further in is read again where the reader asks.
 */
export async function readLocalFiles(paths: string[]): Promise<TagOutcome[]> {
  const outcomes: (TagOutcome | undefined)[] = [];
  const known: { at: number; path: string; type: string }[] = [];
  paths.forEach((path, at) => {
    try {
      known.push({ at, path, type: typeOf(path) });
    } catch (error) {
      outcomes[at] = { error: (error as Error).message };
    }
  });
  for (let from = 0; from < known.length; from += FILES_PER_CALL) {
    const chunk = known.slice(from, from + FILES_PER_CALL);
    const ends = await readFileEnds(
      chunk.map((file) => file.path),
      HEAD,
      TAIL
    );
    const parsed = await Promise.all(chunk.map((file, i) => parseFile(file.path, file.type, ends[i])));
    chunk.forEach((file, i) => (outcomes[file.at] = parsed[i]));
  }
  return outcomes as TagOutcome[];
}

/** The tags of a one-file read, or its failure thrown. */
export function tagsOf([outcome]: TagOutcome[]): IAudioMetadata {
  if ('error' in outcome) throw new Error(outcome.error);
  return outcome.result;
}

export async function readLocalTags(path: string): Promise<IAudioMetadata> {
  return tagsOf(await readLocalFiles([path]));
}

export interface TagReadRequest {
  id: number;
  paths: string[];
  /** The bridge's key: a worker has no injected globals. */
  key: string;
}

export interface TagReadAnswer {
  id: number;
  outcomes: TagOutcome[];
}

/** A tag reader worker's answer: each file's tags and format, or the failure's text. */
export async function answerTagRead({ id, paths, key }: TagReadRequest): Promise<TagReadAnswer> {
  configureIpc({ key });
  let outcomes: TagOutcome[];
  try {
    outcomes = await readLocalFiles(paths);
  } catch (error) {
    const text = errorText(error);
    outcomes = paths.map(() => ({ error: text }));
  }
  // The native tags are never used and only cost copying.
  return { id, outcomes: outcomes.map((o) => ('error' in o ? o : { bytes: o.bytes, result: { common: o.result.common, format: o.result.format, quality: o.result.quality, native: {} } })) };
}
