// The page's library database object and its open step.
import { attachLibraryCounts } from './counts';
import { createLibraryDb, type LibraryDb } from './schema';

export * from './schema';

/** The `logs` table is cut back to this many rows at every start. */
export const LOG_ROWS_KEPT = 10_000;

export const libraryDb: LibraryDb = createLibraryDb();
// The counts of the last session answer the first questions of this one (see counts.ts).
const counts = attachLibraryCounts(libraryDb, undefined, globalThis.localStorage);

/** Drops the oldest diagnostic rows so the table cannot grow without bound. */
export async function pruneLogs(db: LibraryDb = libraryDb, keep: number = LOG_ROWS_KEPT): Promise<number> {
  const newestDropped = await db.logs.orderBy(':id').reverse().offset(keep).first();
  if (newestDropped?.id === undefined) return 0;
  return db.logs.where(':id').belowOrEqual(newestDropped.id).delete();
}

/**
 * The start-up's open step: creates or upgrades the database, then trims the diagnostic rows.
 * A failed upgrade rejects and leaves the stored database as it was.
 */
export async function openLibraryDb(): Promise<LibraryDb> {
  await libraryDb.open();
  try {
    await pruneLogs();
  } catch (error) {
    console.warn('DATABASE | Could not prune logs', error);
  }
  // Counted from the start, so the library pages and the start page's checks find them ready;
  // after the prune, which the start waits for, so that it does not wait for the counting too.
  counts.keep();
  return libraryDb;
}
