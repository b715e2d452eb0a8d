// The home and browse routes send a new installation to the welcome screen, and one whose
// libraries hold no album yet to the library list.
import { redirect } from '@sveltejs/kit';
import { libraryDb, type LibraryDb } from '../../database/db';
import { listLibraries } from '../../sources/libraries';

export async function redirectWhenEmpty(db: LibraryDb = libraryDb): Promise<void> {
  if (listLibraries().length === 0) redirect(302, '/app/welcome');
  // Whether one album exists: counting the rows of a large library takes a good part of a second.
  if ((await db.albums.limit(1).primaryKeys()).length === 0) redirect(302, '/app/libraries');
}
