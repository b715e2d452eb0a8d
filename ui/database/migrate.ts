// "--migrate IP LIBRARY": rows of the older form were tied to a media server's IP address; they
// move to the library with the given id. The playable address is worked out again at play time.
import { libraryDb } from './db';

const TABLES = ['tracks', 'albums', 'artists', 'folders'] as const;

/** Never fails: a table that fails is printed and the next one follows. */
export async function migrateLegacyDlna({ targetIp, targetLibraryId }: { targetIp: string; targetLibraryId: string }): Promise<void> {
  console.info(`MIGRATE LEGACY DLNA | Starting migration for IP: ${targetIp} to LibraryID: ${targetLibraryId}`);
  for (const name of TABLES) {
    try {
      const table = libraryDb.table(name);
      const visited = await libraryDb.transaction('rw', table, async () => {
        let rows = 0;
        await table.toCollection().modify((row: Record<string, unknown>) => {
          rows++;
          if (typeof row.dlnaIp === 'string' && row.dlnaIp !== '' && row.dlnaIp === targetIp) {
            row.libraryId = targetLibraryId;
            delete row.dlnaIp;
            delete row.libraryHref;
            delete row.href;
          }
        });
        return rows;
      });
      console.info(`MIGRATE LEGACY DLNA | ${name} | Modified ${visited} entries`);
    } catch (error) {
      console.error(`MIGRATE LEGACY DLNA | ${name} | Error:`, error);
    }
  }
  console.info('MIGRATE LEGACY DLNA | Migration completed');
}
