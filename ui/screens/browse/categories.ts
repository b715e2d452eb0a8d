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

function numbered(albums: AlbumRecord[], offset: number): IndexedAlbum[] {
  return albums.map((album, position) => ({ ...album, index: offset + position }));
}

/** One more row than a page tells whether another page follows. */
export async function fetchAlbumPage(query: Collection<AlbumRecord, string>, offset: number): Promise<AlbumPage> {
  const rows = await query.offset(offset).limit(CATEGORY_PAGE_SIZE + 1).toArray();
  return { items: numbered(rows.slice(0, CATEGORY_PAGE_SIZE), offset), hasMore: rows.length > CATEGORY_PAGE_SIZE };
}

const RELEASE_TYPES = ['album', 'ep', 'single'];

const hasTracks = (album: AlbumRecord) => (album.tracks ?? 0) > 0;

function queryFetcher(query: (db: LibraryDb) => Collection<AlbumRecord, string>): AlbumCategory['fetcher'] {
  return ({ offset }, db = libraryDb) => fetchAlbumPage(query(db), offset);
}

export const albumCategories: Readonly<Record<string, AlbumCategory>> = Object.freeze({
  eps: {
    title: 'EPs/Singles',
    fetcher: queryFetcher((db) =>
      db.albums
        .orderBy('updateDate')
        .reverse()
        .filter((album) => (album.mainReleaseType === 'ep' || album.mainReleaseType === 'single') && hasTracks(album))
    )
  },
  lps: {
    title: 'LPs',
    fetcher: queryFetcher((db) => db.albums.where('mainReleaseType').equals('album').filter(hasTracks))
  },
  offline: {
    title: 'Offline Albums',
    fetcher: async ({ offset }) => {
      const { albums, hasMore } = await getOfflineAlbumsPage({ offset, limit: CATEGORY_PAGE_SIZE });
      return { items: numbered(albums, offset), hasMore };
    }
  },
  'missing-mbid': {
    title: 'Missing MusicBrainz ID',
    fetcher: queryFetcher((db) => db.albums.filter((album) => album.musicbrainz?.status === 'none'))
  },
  'incomplete-lps': {
    title: 'Incomplete LPs',
    fetcher: queryFetcher((db) => db.albums.where('mainReleaseType').equals('album').filter((album) => (album.tracks ?? 0) <= 5))
  },
  'missing-release-type': {
    title: 'Missing Release Type',
    fetcher: queryFetcher((db) =>
      db.albums.where('mainReleaseType').noneOf(RELEASE_TYPES).filter(hasTracks)
    )
  }
});

export function isAlbumCategory(key: string): boolean {
  return Object.hasOwn(albumCategories, key);
}
