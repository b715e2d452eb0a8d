// The home and browse routes send a new installation to the welcome screen, and one whose
// libraries hold no album yet to the library list.
import { redirect } from '@sveltejs/kit';
import { getLibraryCounts } from '../../database/queries';
import { listLibraries } from '../../sources/libraries';

export async function redirectWhenEmpty(): Promise<void> {
  const counts = await getLibraryCounts();
  if (listLibraries().length === 0) redirect(302, '/app/welcome');
  if (counts.albums === 0) redirect(302, '/app/libraries');
}
