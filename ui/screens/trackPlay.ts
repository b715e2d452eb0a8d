// What a track row hands to the player: the stored track over the listed item, so a search hit
// or a history entry plays with every field the store needs.
import type { TrackRecord } from '../database/db';
import { getTrack } from '../database/queries';

export type TrackItem = Partial<TrackRecord> & { trackId: string; [field: string]: unknown };

/** Undefined for an item that is not a track (it has no `track` field). */
export async function trackToPlay<T extends TrackItem>(item: T): Promise<(T & Partial<TrackRecord>) | undefined> {
  if (!('track' in item)) {
    console.warn('TRACK ROW | The object is missing its "track" property', item);
    return undefined;
  }
  const stored = await getTrack(item.trackId);
  return { ...item, ...stored };
}
