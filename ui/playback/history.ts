// Playback history: one row per track listened to, its progress while it plays, and rows of
// skipped tracks removed when the next track begins.
import { libraryDb, type LibraryDb, type PlaybackHistoryRecord } from '../database/db';

export interface TrackChange {
  trackId: string;
  /** Left out of the row when the track has none. */
  albumId?: string;
  threshold?: number;
  maxEntries?: number;
}

export interface AlbumPlayStats {
  albumId: string;
  playCount: number;
  lastPlayedAt: number;
  totalDuration: number;
}

export function createPlaybackHistory(db: LibraryDb = libraryDb, now: () => number = Date.now) {
  let playingRowId: number | undefined;
  let lastTrackId: string | undefined;
  // Writes run one after the other: two quick track changes must not both pass the
  // same-track check and add a row each.
  let chain: Promise<unknown> = Promise.resolve();

  function serialised<T>(work: () => Promise<T>): Promise<T> {
    const next = chain.then(work);
    chain = next.catch(() => undefined);
    return next;
  }

  async function record({ trackId, albumId, threshold = 40, maxEntries = 20000 }: TrackChange): Promise<void> {
    if (trackId === lastTrackId) return;
    console.debug('PLAYBACK HISTORY |', { trackId, albumId });
    if (playingRowId !== undefined) {
      const row = await db.playbackHistory.get(playingRowId);
      if (row && row.playbackPercentage < threshold) await db.playbackHistory.delete(playingRowId);
    }
    playingRowId = await db.playbackHistory.add({ trackId, albumId: albumId as string, timestamp: now(), playbackDuration: 0, playbackPercentage: 0 });
    lastTrackId = trackId;
    const count = await db.playbackHistory.count();
    if (count > maxEntries) {
      const oldest = await db.playbackHistory.orderBy(':id').limit(count - maxEntries).primaryKeys();
      await db.playbackHistory.bulkDelete(oldest);
    }
  }

  return {
    setLastTrackId(trackId?: string): void {
      lastTrackId = trackId;
    },

    recordTrackChange: (change: TrackChange) => serialised(() => record(change)),

    updateHistoryProgress: ({ playbackDuration, playbackPercentage }: { playbackDuration: number; playbackPercentage: number }) =>
      serialised(async () => {
        if (playingRowId !== undefined) await db.playbackHistory.update(playingRowId, { playbackDuration, playbackPercentage });
      }),

    listHistory({ page = 1, limit = 50 }: { page?: number; limit?: number } = {}): Promise<PlaybackHistoryRecord[]> {
      return db.playbackHistory
        .orderBy(':id')
        .reverse()
        .offset((page - 1) * limit)
        .limit(limit)
        .toArray();
    },

    async getAlbumPlayStats({ limit = 500 }: { limit?: number } = {}): Promise<AlbumPlayStats[]> {
      const rows = await db.playbackHistory.orderBy(':id').reverse().limit(limit).toArray();
      const stats = new Map<string, AlbumPlayStats>();
      for (const row of rows) {
        if (!row.albumId) continue;
        const entry = stats.get(row.albumId) ?? { albumId: row.albumId, playCount: 0, lastPlayedAt: 0, totalDuration: 0 };
        entry.playCount += 1;
        entry.lastPlayedAt = Math.max(entry.lastPlayedAt, row.timestamp);
        entry.totalDuration += row.playbackDuration ?? 0;
        stats.set(row.albumId, entry);
      }
      return [...stats.values()].sort((a, b) => b.lastPlayedAt - a.lastPlayedAt);
    }
  };
}

const history = createPlaybackHistory();

export const { setLastTrackId, recordTrackChange, updateHistoryProgress, listHistory, getAlbumPlayStats } = history;
