// The host's path service: the application's folders and lexical operations on POSIX paths.
import { invoke } from './ipc';

/** Folders a path may be relative to; the numbers are the host's. */
export enum BaseDirectory {
  AppData = 1,
  AppLocalData = 2,
  AppConfig = 3,
  AppCache = 4,
  AppLog = 5,
  Home = 6,
  Temp = 7,
  Cache = 8,
  Config = 9,
  Data = 10,
  LocalData = 11,
  Download = 12,
  Audio = 13,
  Document = 14,
  Desktop = 15,
  Picture = 16,
  Video = 17
}

/** The full path of a base folder, or of `path` inside it. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory, path });
}

export function appLocalDataDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.AppLocalData);
}

export function appDataDir(): Promise<string> {
  return resolveDirectory(BaseDirectory.AppData);
}

export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path });
}

export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('plugin:path|basename', { path, ext });
}

export function extname(path: string): Promise<string> {
  return invoke<string>('plugin:path|extname', { path });
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export function normalize(path: string): Promise<string> {
  return invoke<string>('plugin:path|normalize', { path });
}

export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|resolve', { paths });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:path|is_absolute', { path });
}
