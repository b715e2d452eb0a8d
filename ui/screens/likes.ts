// Stand-in until the likes module lands: whether an item is liked, and the toggle, read and
// written in one transaction so two quick toggles cannot both add a row.
import { libraryDb, type LibraryDb } from '../database/db';

export type LikeType = 'album' | 'track';

export interface LikeKey {
  itemId: string;
  type: LikeType;
}

export async function isLiked({ itemId, type }: LikeKey, db: LibraryDb = libraryDb): Promise<boolean> {
  return (await db.likes.where('[type+itemId]').equals([type, itemId]).count()) > 0;
}

export function toggleLike({ itemId, type }: LikeKey, db: LibraryDb = libraryDb): Promise<void> {
  return db.transaction('rw', db.likes, async () => {
    const rows = db.likes.where('[type+itemId]').equals([type, itemId]);
    if ((await rows.count()) > 0) await rows.delete();
    else await db.likes.add({ itemId, type, date: new Date().toISOString() });
  });
}
