// A worker's own connection to the library database, let go of cleanly before the worker answers.
import { createLibraryDb, type LibraryDb } from './schema';

/**
 * Runs `task` over a fresh connection, then waits until every transaction it started has really
 * ended and closes the connection. The page ends the worker as soon as it answers; a write still
 * aborting in the engine at that moment could keep the tables locked for the page's own reads
 * (seen in WebKit: a failed import left every later read waiting). A read transaction over all
 * tables only starts once the earlier ones on them have finished, so it marks that point.
 */
export async function withWorkerConnection<T>(task: (db: LibraryDb) => Promise<T>): Promise<T> {
  const db = createLibraryDb();
  try {
    return await task(db);
  } finally {
    try {
      if (db.isOpen()) await db.transaction('r', db.tables, () => undefined);
    } catch {
      /* a connection that cannot read has nothing left to end */
    }
    db.close();
  }
}

let reading: LibraryDb | undefined;

/**
 * One connection for the life of a worker that only reads, opened once instead of for every
 * span it is given (about 50 ms each while the page is busy). It never writes, so no write of
 * it can be left aborting when the page ends it.
 */
export function readingConnection(name?: string): LibraryDb {
  reading ??= createLibraryDb(name);
  return reading;
}
