// The album lists of the browse tiles, keyed by the route parameter, read a page of 20 at a time.
import type { Collection } from 'dexie';
import { libraryDb, type AlbumRecord, type LibraryDb } from '../../database/db';
import { getOfflineAlbumsPage } from '../../sources/downloads.svelte';

export const CATEGORY_PAGE_SIZE = 20;

export type IndexedAlbum = AlbumRecord & { index: number };

export interface AlbumPage {
  items: IndexedAlbum[];
  hasMore: boolean;
}

export interface AlbumCategory {
  title: string;
  fetcher: (options: { offset: number }, db?: LibraryDb) => Promise<AlbumPage>;
}

type Rows = Collection<AlbumRecord, string>;

function numbered(albums: AlbumRecord[], offset: number): IndexedAlbum[] {
  return albums.map((album, position) => ({ ...album, index: offset + position }));
}

function page(rows: AlbumRecord[], offset: number): AlbumPage {
  return { items: numbered(rows.slice(0, CATEGORY_PAGE_SIZE), offset), hasMore: rows.length > CATEGORY_PAGE_SIZE };
}

/** One more row than a page tells whether another page follows. */
export async function fetchAlbumPage(query: Rows, offset: number): Promise<AlbumPage> {
  return page(await query.offset(offset).limit(CATEGORY_PAGE_SIZE + 1).toArray(), offset);
}

interface ListQuery {
  /** Every row of the list, in its order. */
  all(db: LibraryDb): Rows;
  /** The rows that follow `last` in that order. */
  after?(db: LibraryDb, last: AlbumRecord): Promise<AlbumRecord[]>;
}

/**
 * A filtered list skips its offset row by row from the start, so the pages of a long list get
 * slower the further they lie. The page that follows the one just read starts where that one
 * ended instead; any other offset is read from the start.
 */
function queryFetcher({ all, after }: ListQuery): AlbumCategory['fetcher'] {
  let resume: { offset: number; last: AlbumRecord } | undefined;
  return async ({ offset }, db = libraryDb) => {
    const rows = after && offset > 0 && resume?.offset === offset ? await after(db, resume.last) : await all(db).offset(offset).limit(CATEGORY_PAGE_SIZE + 1).toArray();
    const result = page(rows, offset);
    const last = result.items.at(-1);
    resume = last ? { offset: offset + result.items.length, last } : undefined;
    return result;
  };
}

const limited = (rows: Rows) => rows.limit(CATEGORY_PAGE_SIZE + 1).toArray();

/** In primary-key order, the rows after `last` that pass `test`. */
const byIdAfter = (test: (album: AlbumRecord) => boolean) => (db: LibraryDb, last: AlbumRecord) =>
  limited(db.albums.where(':id').above(last.albumId).filter(test));

/**
 * A download row of an album that was deleted yields no item, so the list's offset (its items)
 * falls behind the rows read; the page that follows goes on from the rows instead, else it would
 * show the last rows of the page before again.
 */
function offlineFetcher(): AlbumCategory['fetcher'] {
  let resume: { offset: number; rows: number } | undefined;
  return async ({ offset }, db = libraryDb) => {
    let rows = offset > 0 && resume?.offset === offset ? resume.rows : offset;
    let read: { albums: AlbumRecord[]; hasMore: boolean };
    // A page of deleted albums only would append nothing, and the list would ask no more.
    do {
      read = await getOfflineAlbumsPage({ offset: rows, limit: CATEGORY_PAGE_SIZE }, db);
      rows += CATEGORY_PAGE_SIZE;
    } while (read.albums.length === 0 && read.hasMore);
    resume = { offset: offset + read.albums.length, rows };
    return { items: numbered(read.albums, offset), hasMore: read.hasMore };
  };
}

const RELEASE_TYPES = ['album', 'ep', 'single'];

const hasTracks = (album: AlbumRecord) => (album.tracks ?? 0) > 0;
const isEpOrSingle = (album: AlbumRecord) => (album.mainReleaseType === 'ep' || album.mainReleaseType === 'single') && hasTracks(album);
const isLp = (album: AlbumRecord) => album.mainReleaseType === 'album' && hasTracks(album);
const isIncompleteLp = (album: AlbumRecord) => album.mainReleaseType === 'album' && (album.tracks ?? 0) <= 5;
const lacksMusicbrainzId = (album: AlbumRecord) => album.musicbrainz?.status === 'none';

export const albumCategories: Readonly<Record<string, AlbumCategory>> = Object.freeze({
  eps: {
    title: 'EPs/Singles',
    fetcher: queryFetcher({
      all: (db) => db.albums.orderBy('updateDate').reverse().filter(isEpOrSingle),
      // Newest first, ties in reversed id order: the ties of the last row, then the older rows.
      async after(db, last) {
        const date = last.updateDate ?? '';
        const ties = await db.albums
          .where('updateDate')
          .equals(date)
          .reverse()
          .filter((album) => album.albumId < last.albumId && isEpOrSingle(album))
          .limit(CATEGORY_PAGE_SIZE + 1)
          .toArray();
        const older = await db.albums
          .where('updateDate')
          .below(date)
          .reverse()
          .filter(isEpOrSingle)
          .limit(CATEGORY_PAGE_SIZE + 1 - ties.length)
          .toArray();
        return [...ties, ...older];
      }
    })
  },
  lps: {
    title: 'LPs',
    fetcher: queryFetcher({ all: (db) => db.albums.where('mainReleaseType').equals('album').filter(hasTracks), after: byIdAfter(isLp) })
  },
  offline: {
    title: 'Offline Albums',
    fetcher: offlineFetcher()
  },
  'missing-mbid': {
    title: 'Missing MusicBrainz ID',
    fetcher: queryFetcher({ all: (db) => db.albums.filter(lacksMusicbrainzId), after: byIdAfter(lacksMusicbrainzId) })
  },
  'incomplete-lps': {
    title: 'Incomplete LPs',
    fetcher: queryFetcher({ all: (db) => db.albums.where('mainReleaseType').equals('album').filter(isIncompleteLp), after: byIdAfter(isIncompleteLp) })
  },
  'missing-release-type': {
    title: 'Missing Release Type',
    // Only albums of other types are visited, which are few.
    fetcher: queryFetcher({ all: (db) => db.albums.where('mainReleaseType').noneOf(RELEASE_TYPES).filter(hasTracks) })
  }
});

export function isAlbumCategory(key: string): boolean {
  return Object.hasOwn(albumCategories, key);
}
