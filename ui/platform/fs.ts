// The host's file operations, held to the file scope. File contents travel over the binary
// path of the bridge; failures reject with the host's text ("forbidden path: ..." for paths
// outside the scope).
import { invoke, invokeBinary } from './ipc';
import { BaseDirectory } from './path';

export { BaseDirectory };

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export interface ReadFileOptions extends FsOptions {
  /** Start of a range read, in bytes. */
  offset?: number;
  /** Most bytes a range read answers. */
  length?: number;
}

export interface WriteFileOptions extends FsOptions {
  /** Permission bits of the file, for example 0o600. */
  mode?: number;
  /** Add to the end instead of replacing the file. */
  append?: boolean;
}

export interface MkdirOptions extends FsOptions {
  /** Also make the missing parents; an existing folder is then no failure. */
  recursive?: boolean;
}

export interface RemoveOptions extends FsOptions {
  /** Remove a folder with everything in it. */
  recursive?: boolean;
}

export function exists(path: string, options: FsOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, baseDir: options.baseDir });
}

export async function mkdir(path: string, options: MkdirOptions = {}): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, baseDir: options.baseDir, recursive: options.recursive });
}

export async function remove(path: string, options: RemoveOptions = {}): Promise<void> {
  await invoke('plugin:fs|remove', { path, baseDir: options.baseDir, recursive: options.recursive });
}

async function readBytes(cmd: string, args: Record<string, unknown>): Promise<{ bytes: Uint8Array; size: number }> {
  const reply = await invokeBinary(cmd, args);
  const bytes = reply.bytes ?? new Uint8Array(0);
  const size = Number(reply.headers?.get('Zelvic-File-Size') ?? bytes.byteLength);
  return { bytes, size };
}

/** The file's bytes; with `offset` or `length` only that part. */
export async function readFile(path: string, options: ReadFileOptions = {}): Promise<Uint8Array> {
  const { bytes } = await readBytes('plugin:fs|read_file', {
    path,
    baseDir: options.baseDir,
    offset: options.offset,
    length: options.length
  });
  return bytes;
}

/** Part of a file, with the whole file's size. */
export function readFileRange(
  path: string,
  offset: number,
  length: number,
  options: FsOptions = {}
): Promise<{ bytes: Uint8Array; size: number }> {
  return readBytes('plugin:fs|read_file', { path, baseDir: options.baseDir, offset, length });
}

/** A file's start and end as `readFileEnds` gives them, or why it could not be read. */
export type FileEnds = { size: number; head: Uint8Array; tail: Uint8Array; tailAt: number } | { error: string };

/**
 * The first `head` and the last `tail` bytes of each file (the end only where it is not within
 * the start, from `tailAt`) in one call; a file that cannot be read fails alone, with the host's text.
 */
export async function readFileEnds(paths: string[], head: number, tail: number): Promise<FileEnds[]> {
  const { bytes = new Uint8Array(0) } = await invokeBinary('plugin:fs|read_file', { paths, head, tail });
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  const list = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length))) as ({ size: number; head: number; tail: number; tailAt: number } | { error: string })[];
  let at = 4 + length;
  const take = (n: number) => bytes.subarray(at, (at += n));
  return list.map((entry) => ('error' in entry ? entry : { size: entry.size, head: take(entry.head), tail: take(entry.tail), tailAt: entry.tailAt }));
}

export async function readTextFile(path: string, options: FsOptions = {}): Promise<string> {
  const { bytes } = await readBytes('plugin:fs|read_text_file', { path, baseDir: options.baseDir });
  return new TextDecoder().decode(bytes);
}

export async function writeFile(path: string, data: Uint8Array, options: WriteFileOptions = {}): Promise<void> {
  await invokeBinary(
    'plugin:fs|write_file',
    { path, baseDir: options.baseDir, mode: options.mode, append: options.append },
    data
  );
}

export async function writeTextFile(path: string, text: string, options: WriteFileOptions = {}): Promise<void> {
  await invokeBinary(
    'plugin:fs|write_text_file',
    { path, baseDir: options.baseDir, mode: options.mode, append: options.append },
    new TextEncoder().encode(text)
  );
}
