// The stored list of recommended release groups (nothing in this edition writes one).
import { libraryDb, type AlbumRecord, type LibraryDb, type RecommendationRecord } from '../../database/db';

export interface LatestRecommendation {
  row: RecommendationRecord | undefined;
  album: AlbumRecord | undefined;
}

export async function getLatestRecommendation(db: LibraryDb = libraryDb): Promise<LatestRecommendation> {
  const row = await db.recommendations.orderBy('date').last();
  const album = row?.startingItemId ? await db.albums.get(row.startingItemId) : undefined;
  return { row, album };
}
