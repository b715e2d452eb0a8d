// Both ends of a library's listing: the scanners that turn a library into `folders` rows (one per
// album folder), and the listers that turn one stored folder row into the source items whose
// tags are read.
import { addToCollection } from '../database/bulk';
import { libraryDb, type FolderRecord, type LibraryDb, type SourceType } from '../database/db';
import { createDeviceClient, type DeviceClient } from '../network/upnp/deviceClient';
import { parseBrowseResult, type BrowseFolder, type BrowseItem } from '../network/upnp/didl';
import { UPNP_CLASSES } from '../network/upnp/constants';
import { invoke } from '../platform/ipc';
import { assertNonEmptyString } from '../shell/values';
import { getLibrary, hasLibrary, librariesReady, type LibraryRecord } from './libraries';
import { dlnaFolderKey, findFolderRow } from './folderKeys';
import { scanFilesystem } from './scan';

export { dlnaFolderKey, findFolderRow };

/** Where SMB files are read from: a proxy on the loopback interface. */
export const SMB_PROXY_BASE = 'http://127.0.0.1:41236/smb';

const TAG = 'CONTENT DIRECTORY |';

/** Children of one container that an item walk reads (one page). */
export const ITEM_PAGE_SIZE = 200;
/** Levels of containers below an album that an item walk descends, as the folder scan does. */
export const MAX_ITEM_DEPTH = 64;
/** Folder listings are read in pages of this size... */
export const FOLDER_PAGE_SIZE = 100;
/** ...up to this many pages, so at most 2,000 children of a container are seen. */
export const FOLDER_PAGES = 20;

/** One audio file or media item whose tags are to be read. */
export interface SourceItem {
  /** Where the tags are read from: "file://" + path, an SMB proxy address or an item URL. */
  href: string;
  /** Locates the file within its library. */
  sourceRef: string;
  sourceTrackId: string;
  sourceType: SourceType;
  [field: string]: unknown;
}

/** A media-server container as an item walk or a folder listing yields it. */
export interface ContentFolder extends BrowseFolder {
  level?: number;
}

/** A media-server item with the attributes of its res element, kept as the raw text the server sent. */
export interface ContentItem {
  id: string;
  parentID: string;
  class: string;
  title: string;
  href: string;
  bitrate?: string;
  duration?: string;
  nrAudioChannels?: string;
  sampleFrequency?: string;
  size?: string;
  /** The container the item was found in. */
  parent: string;
  libraryId: string;
}

interface BrowsePage {
  folders: BrowseFolder[];
  items: BrowseItem[];
  returned: number;
  total: number;
}

/** A container whose children were not all read: the server lists them a page at a time. */
export interface ContentCapped {
  containerId: string;
  total: number;
  read: number;
}

export interface ContentDirectoryClient {
  /**
   * The items of a container and of every container below it, depth first, containers yielded
   * too; `onCapped` hears of every container of more children than one page.
   */
  iterate(containerId: string, onCapped?: (capped: ContentCapped) => void): AsyncGenerator<ContentItem | ContentFolder>;
  /** The containers below a container, to `maxLevel` levels, those of `classFilter` only when given. */
  iterateFolders(containerId: string, classFilter?: string, maxLevel?: number): AsyncGenerator<ContentFolder>;
}

function count(text: unknown): number {
  const value = Number.parseInt(String(text ?? ''), 10);
  return Number.isFinite(value) && value >= 0 ? value : 0;
}

export function createContentDirectoryClient({ client, libraryId }: { client: DeviceClient; libraryId: string }): ContentDirectoryClient {
  async function browse(ObjectID: string, StartingIndex: number, RequestedCount: number): Promise<BrowsePage> {
    const outputs = await client.callAction('ContentDirectory', 'Browse', {
      ObjectID,
      BrowseFlag: 'BrowseDirectChildren',
      Filter: '*',
      StartingIndex,
      RequestedCount,
      SortCriteria: ''
    });
    const { folders, items } = parseBrowseResult(outputs);
    const returned = outputs.NumberReturned === undefined || outputs.NumberReturned === '' ? folders.length + items.length : count(outputs.NumberReturned);
    return { folders, items, returned, total: count(outputs.TotalMatches) };
  }

  // Pages until the server's total is reached (a total of 0 means the server does not know it:
  // then until a short page), never beyond the cap, which is reported rather than passed over.
  async function childFolders(containerId: string): Promise<BrowseFolder[]> {
    const folders: BrowseFolder[] = [];
    let total = 0;
    let seen = 0;
    for (let page = 0; page < FOLDER_PAGES; page++) {
      const start = page * FOLDER_PAGE_SIZE;
      const answer = await browse(containerId, start, FOLDER_PAGE_SIZE);
      folders.push(...answer.folders);
      total = answer.total;
      seen = start + answer.returned;
      if (answer.returned === 0) break;
      if (total > 0 ? seen >= total : answer.returned < FOLDER_PAGE_SIZE) break;
    }
    const cap = FOLDER_PAGES * FOLDER_PAGE_SIZE;
    if (total > cap) console.warn(TAG, 'Listing capped |', { libraryId, containerId, total, read: cap });
    return folders;
  }

  async function* iterateFolders(containerId: string, classFilter?: string, maxLevel = 1, level = 0): AsyncGenerator<ContentFolder> {
    for (const folder of await childFolders(containerId)) {
      const child: ContentFolder = { ...folder, level: level + 1, parentID: containerId };
      if (classFilter === undefined || child.class === classFilter) yield child;
      if (child.level! < maxLevel) yield* iterateFolders(child.id, classFilter, maxLevel, child.level);
    }
  }

  // Servers that follow links in their folders can list a container inside itself: each
  // container is walked once per walk, and no deeper than the folder scan goes.
  async function* walkItems(
    containerId: string,
    depth: number,
    walked: Set<string>,
    onCapped?: (capped: ContentCapped) => void
  ): AsyncGenerator<ContentItem | ContentFolder> {
    walked.add(containerId);
    const page = await browse(containerId, 0, ITEM_PAGE_SIZE);
    if (page.total > ITEM_PAGE_SIZE) {
      console.warn(TAG, 'Only the first children of a container are read |', { libraryId, containerId, total: page.total, read: ITEM_PAGE_SIZE });
      onCapped?.({ containerId, total: page.total, read: ITEM_PAGE_SIZE });
    }
    for (const item of page.items) {
      const res = item.res ?? {};
      const entry: ContentItem = {
        id: item.id,
        parentID: item.parentID,
        class: item.class,
        title: item.title,
        href: res['#text'] ?? '',
        parent: containerId,
        libraryId
      };
      for (const name of ['bitrate', 'duration', 'nrAudioChannels', 'sampleFrequency', 'size'] as const) {
        const value = res[`@_${name}`];
        if (value !== undefined) entry[name] = value;
      }
      yield entry;
    }
    for (const folder of page.folders) {
      yield folder;
      if (walked.has(folder.id)) continue;
      if (depth >= MAX_ITEM_DEPTH) {
        console.warn(TAG, 'Containers nested too deep are not read |', { libraryId, containerId: folder.id, depth: depth + 1 });
        continue;
      }
      yield* walkItems(folder.id, depth + 1, walked, onCapped);
    }
  }

  function iterate(containerId: string, onCapped?: (capped: ContentCapped) => void): AsyncGenerator<ContentItem | ContentFolder> {
    return walkItems(containerId, 0, new Set(), onCapped);
  }

  return { iterate, iterateFolders };
}

function contentDirectoryOf(library: LibraryRecord): ContentDirectoryClient {
  const libraryId = assertNonEmptyString(library.libraryId, 'libraryId');
  if (!library.href) throw new Error(`Media server without a description address: ${libraryId}`);
  return createContentDirectoryClient({ client: createDeviceClient({ url: library.href }), libraryId });
}

/**
 * The part of a media-server item address that locates it on that server: the path after
 * "/MediaItems/", decoded once. The playable address is built back from it at play time, so an
 * address of any other form fails instead of yielding a reference that leads elsewhere.
 */
export function toSourceRef(itemUrl: string): string {
  let url: URL;
  try {
    url = new URL(itemUrl);
  } catch {
    throw new Error(`Not a media item address: ${itemUrl}`);
  }
  const marker = '/MediaItems/';
  const at = url.pathname.indexOf(marker);
  const rest = at < 0 ? '' : url.pathname.slice(at + marker.length);
  let ref: string;
  try {
    ref = decodeURIComponent(rest);
  } catch {
    throw new Error(`Not a media item address: ${itemUrl}`);
  }
  if (ref === '') throw new Error(`Not a media item address: ${itemUrl}`);
  return ref;
}

// ---- scanners ----

type FolderRow = Omit<FolderRecord, 'updateDate' | 'synced'>;

/** Rows of this library stored under the older key (the container id) move to the new one, keeping their progress. */
async function moveOlderDlnaRows(libraryId: string, rows: FolderRow[], db: LibraryDb = libraryDb): Promise<void> {
  await db.transaction('rw', db.folders, async () => {
    const [older, newer] = await Promise.all([db.folders.bulkGet(rows.map((r) => r.id)), db.folders.bulkGet(rows.map((r) => r.sourceId))]);
    const moves = older.filter(
      (row, i): row is FolderRecord =>
        row !== undefined && row.libraryId === libraryId && row.sourceType === 'dlna' && row.sourceId === row.id && newer[i] === undefined
    );
    if (moves.length === 0) return;
    await db.folders.bulkDelete(moves.map((row) => row.sourceId));
    await db.folders.bulkAdd(moves.map((row) => ({ ...row, sourceId: dlnaFolderKey(libraryId, row.id) })));
  });
}

/** "No such object": the ContentDirectory's fault for a container id the server does not have. */
const NO_SUCH_OBJECT = 701;

function unsupportedLayout(library: LibraryRecord, missing: string): Error {
  return new Error(`${library.friendlyName || library.libraryId} has no ${missing}: this server's layout is not supported`);
}

export async function scanDlnaFolders(library: LibraryRecord): Promise<FolderRow[]> {
  const directory = contentDirectoryOf(library);
  let albums: ContentFolder | undefined;
  try {
    for await (const folder of directory.iterateFolders('1', undefined, 1)) {
      if (folder.title === 'Album') {
        albums = folder;
        break;
      }
    }
  } catch (error) {
    const fault = error as { code?: string; extra?: { errorCode?: unknown } } | null;
    if (fault?.code === 'EUPNP' && fault.extra?.errorCode === NO_SUCH_OBJECT) throw unsupportedLayout(library, 'Music container ("1")');
    throw error;
  }
  if (!albums) throw unsupportedLayout(library, 'Album container');
  const rows: FolderRow[] = [];
  for await (const folder of directory.iterateFolders(albums.id, UPNP_CLASSES.musicAlbum, 1)) {
    const { level: _level, class: _class, parentID: _parent, ...fields } = folder;
    rows.push({ ...fields, sourceId: dlnaFolderKey(library.libraryId, folder.id), libraryId: library.libraryId, sourceType: 'dlna' });
  }
  return rows;
}

export async function scanFilesystemFolders(library: LibraryRecord, onProgress?: (count: number) => void): Promise<FolderRow[]> {
  let seen = 0;
  const { folders } = await scanFilesystem(assertNonEmptyString(library.rootPath, 'rootPath'), () => onProgress?.(++seen));
  return folders.map(({ id, title, path }) => ({ id, sourceId: id, title, path, libraryId: library.libraryId, sourceType: 'filesystem' }));
}

export interface SmbShareScan {
  folders: { id: string; title: string; path: string; items: { id: string; path: string; [field: string]: unknown }[] }[];
}

export function scanSmbShare({
  libraryId,
  host,
  share,
  username,
  password
}: {
  libraryId: string;
  host: string;
  share: string;
  username?: string;
  password?: string;
}): Promise<SmbShareScan> {
  return invoke<SmbShareScan>('scan_smb_share', { libraryId, host, share, username: username ?? '', password: password ?? '' });
}

async function scanShare(library: LibraryRecord): Promise<SmbShareScan> {
  const { libraryId, host, share } = library;
  if (!host || !share) {
    throw new Error(`SMB scan: missing host/share for library "${libraryId}" — host="${host ?? ''}" share="${share ?? ''}"`);
  }
  await librariesReady();
  console.log('SMB SCAN |', { libraryId, host, share });
  const { username, password } = getLibrary(libraryId);
  return scanSmbShare({ libraryId, host, share, username, password });
}

export async function scanSmbFolders(library: LibraryRecord): Promise<FolderRow[]> {
  const { folders } = await scanShare(library);
  return folders.map(({ id, title, path }) => ({ id, sourceId: id, title, path, libraryId: library.libraryId, sourceType: 'smb' }));
}

export interface FolderScanResult {
  scanned: { albums: number };
  added: { albums: number; ids: string[] };
}

/** Adds the library's album folders as rows; known folders keep their rows and progress. */
export async function scanLibraryFolders(library: LibraryRecord, { onProgress }: { onProgress?: (count: number) => void } = {}): Promise<FolderScanResult> {
  let rows: FolderRow[];
  switch (library.type) {
    case 'dlna':
      rows = await scanDlnaFolders(library);
      await moveOlderDlnaRows(library.libraryId, rows);
      break;
    case 'filesystem':
      rows = await scanFilesystemFolders(library, onProgress);
      break;
    case 'smb':
      rows = await scanSmbFolders(library);
      break;
    default:
      throw new Error(`Unknown library type: ${(library as { type?: unknown }).type}`);
  }
  const result = await addToCollection({ collection: libraryDb.folders, items: rows as FolderRecord[] });
  return { scanned: { albums: rows.length }, added: { albums: result.added, ids: result.ids as string[] } };
}

// ---- listers ----

export interface FolderKey {
  sourceId: string;
  libraryId: string;
}

export interface ListOptions {
  /** Hears what the user should know about the listing (a folder only partly read), as text. */
  warn?: (message: string) => void;
}

export type Lister = (key: FolderKey, options?: ListOptions) => Promise<SourceItem[]>;

function cappedText({ containerId, total, read }: ContentCapped, album: string): string {
  const where = containerId === album ? '' : ' in one of its containers';
  return `Only the first ${read} of ${total} items${where} are imported: the server hands out no more at once`;
}

export async function listDlnaItems({ sourceId, libraryId }: FolderKey, { warn }: ListOptions = {}): Promise<SourceItem[]> {
  const directory = contentDirectoryOf(getLibrary(libraryId));
  const container = (await findFolderRow(sourceId, libraryId))?.id ?? sourceId;
  const items: SourceItem[] = [];
  const onCapped = warn && ((capped: ContentCapped) => warn(cappedText(capped, container)));
  for await (const entry of directory.iterate(container, onCapped)) {
    if (entry.class !== UPNP_CLASSES.musicTrack) continue;
    const item = entry as ContentItem;
    let sourceRef: string;
    try {
      sourceRef = toSourceRef(item.href);
    } catch (error) {
      console.warn('DLNA ITEMS | Item left out |', (error as Error).message);
      continue;
    }
    items.push({ ...item, sourceRef, sourceTrackId: item.id, sourceType: 'dlna' });
  }
  return items;
}

/**
 * The files of the folder, then those of every folder below it, in walk order. Links that lead
 * back up or out of the library are not followed: through them the folder would claim the
 * whole library's tracks (their ids are those of the real copies).
 */
export async function listFilesystemItems({ sourceId, libraryId }: FolderKey): Promise<SourceItem[]> {
  const libraryRoot = (hasLibrary(libraryId) ? getLibrary(libraryId).rootPath : undefined) || sourceId;
  const { folders } = await scanFilesystem(sourceId, undefined, { libraryRoot });
  return folders.flatMap((folder) =>
    folder.items.map((item) => ({ ...item, href: `file://${item.path}`, sourceRef: item.path, sourceTrackId: item.id, sourceType: 'filesystem' as const }))
  );
}

/** The SMB proxy's address of a file of a share, each path segment encoded. */
export function smbHref(libraryId: string, path: string): string {
  const segments = path.split('/').map(encodeURIComponent).join('/');
  return `${SMB_PROXY_BASE}/${encodeURIComponent(libraryId)}/${segments.replace(/^\/+/, '')}`;
}

export async function listSmbItems({ sourceId, libraryId }: FolderKey): Promise<SourceItem[]> {
  const { folders } = await scanShare(getLibrary(libraryId));
  const folder = folders.find((f) => f.id === sourceId);
  if (!folder) return [];
  return folder.items.map((item) => ({ ...item, href: smbHref(libraryId, item.path), sourceRef: item.path, sourceTrackId: item.id, sourceType: 'smb' as const }));
}

const LISTERS: Record<SourceType, Lister> = { dlna: listDlnaItems, filesystem: listFilesystemItems, smb: listSmbItems };

export async function getListerFor({ sourceId, libraryId }: FolderKey): Promise<Lister> {
  assertNonEmptyString(libraryId, 'libraryId');
  const folder = await libraryDb.folders.get(sourceId);
  if (!folder) throw new Error(`Folder not found: ${sourceId}`);
  return listerOf(folder);
}

/** The lister of a folder row already read. */
export function listerOf(folder: FolderRecord): Lister {
  if (!folder.sourceType) throw new Error(`Missing sourceType for folder: ${folder.sourceId}`);
  const lister = Object.hasOwn(LISTERS, folder.sourceType) ? LISTERS[folder.sourceType] : undefined;
  if (!lister) throw new Error(`Unknown sourceType: ${folder.sourceType}`);
  return lister;
}
