// Stand-in until album covers land.
import type { AlbumRecord } from '../../database/db';

export async function downloadCover(album: AlbumRecord): Promise<AlbumRecord> {
  return { ...album, covers: [] };
}
