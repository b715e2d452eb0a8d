// Library counts for the insights card, of one library or of all.
import { liveQuery, type Observable } from 'dexie';
import { libraryDb, type LibraryDb } from '../database/db';

export interface LibraryStats {
  artists: number;
  albums: number;
  tracks: number;
  lps: number;
  eps: number;
  singles: number;
}

export async function readLibraryStats({ libraryId }: { libraryId?: string } = {}, db: LibraryDb = libraryDb): Promise<LibraryStats> {
  const count = (table: 'artists' | 'albums' | 'tracks') =>
    libraryId === undefined ? db[table].count() : db[table].where('libraryId').equals(libraryId).count();
  const ofType = (type: string) =>
    libraryId === undefined
      ? db.albums.where('mainReleaseType').equals(type).count()
      : db.albums.where('mainReleaseType').equals(type).filter((album) => album.libraryId === libraryId).count();
  const [artists, albums, tracks, lps, eps, singles] = await Promise.all([
    count('artists'),
    count('albums'),
    count('tracks'),
    ofType('album'),
    ofType('ep'),
    ofType('single')
  ]);
  return { artists, albums, tracks, lps, eps, singles };
}

/** Answers again on every change of the tables it reads. */
export function getLibraryStats(options: { libraryId?: string } = {}, db: LibraryDb = libraryDb): Observable<LibraryStats> {
  return liveQuery(() => readLibraryStats(options, db));
}
