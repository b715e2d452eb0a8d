// Keys of `folders` rows as tracks and albums name them in their `sourceId`.
import { libraryDb, type FolderRecord, type LibraryDb } from '../database/db';

/**
 * The `folders` key of a media-server container. Servers of one make number their containers
 * alike, so the key holds the library too; `id` stays the container id that Browse is given.
 * Rows written before were keyed by the container id alone; they move to this key at the next scan.
 */
export function dlnaFolderKey(libraryId: string, containerId: string): string {
  return `${libraryId}/${containerId}`;
}

/**
 * The stored row of a folder key as a track or album names it: the key itself, or, for a key of
 * the older media-server form (the bare container id), the library's row of that container.
 */
export async function findFolderRow(sourceId: string, libraryId: string, db: LibraryDb = libraryDb): Promise<FolderRecord | undefined> {
  const row = await db.folders.get(sourceId);
  if (row) return row;
  const moved = await db.folders.get(dlnaFolderKey(libraryId, sourceId));
  return moved?.sourceType === 'dlna' && moved.libraryId === libraryId ? moved : undefined;
}
