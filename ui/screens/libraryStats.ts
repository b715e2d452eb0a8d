// Library counts for the insights card, of one library or of all.
import { liveQuery, type Observable } from 'dexie';
import { libraryCountsOf, type LibraryStatsCounts } from '../database/counts';
import { libraryDb, type LibraryDb } from '../database/db';

export type LibraryStats = LibraryStatsCounts;

export async function readLibraryStats({ libraryId }: { libraryId?: string } = {}, db: LibraryDb = libraryDb): Promise<LibraryStats> {
  const kept = libraryCountsOf(db);
  const soon = await kept?.statsSoon(libraryId);
  if (soon) return soon;
  if (kept && (await kept.settled())) return kept.stats(libraryId);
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

/**
 * Answers again on every change of the tables it reads. The page's database keeps these counts
 * in memory while they are followed, and tells of every committed change itself.
 */
export function getLibraryStats(options: { libraryId?: string } = {}, db: LibraryDb = libraryDb): Observable<LibraryStats> {
  const kept = libraryCountsOf(db);
  if (!kept) return liveQuery(() => readLibraryStats(options, db));
  const observable = {
    subscribe(observer: ((value: LibraryStats) => void) | { next?: (value: LibraryStats) => void; error?: (error: unknown) => void } | null) {
      const next = typeof observer === 'function' ? observer : observer?.next;
      const error = typeof observer === 'function' ? undefined : observer?.error;
      let closed = false;
      let asked = 0;
      let shown = 0;
      let last: LibraryStats | undefined;
      const read = () => {
        const ask = ++asked;
        readLibraryStats(options, db).then(
          (value) => {
            // A slower answer to an older question is not shown over a newer one.
            if (closed || ask < shown) return;
            shown = ask;
            // The early answer and the scan's end often agree.
            if (last && (Object.keys(value) as (keyof LibraryStats)[]).every((key) => value[key] === last![key])) return;
            last = value;
            next?.(value);
          },
          (failure) => !closed && error?.(failure)
        );
      };
      const stop = kept.follow(read);
      read();
      return {
        closed: false,
        unsubscribe() {
          closed = true;
          this.closed = true;
          stop();
        }
      };
    },
    [Symbol.observable ?? '@@observable']() {
      return observable;
    }
  };
  return observable as unknown as Observable<LibraryStats>;
}
