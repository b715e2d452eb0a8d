// Stand-in until the playback area lands: the playback-history recorder and the two reads the
// browse page uses.
import { libraryDb, type PlaybackHistoryRecord } from '../database/db';

export function setLastTrackId(_trackId: string | undefined): void {}

export async function recordTrackChange(_change: { trackId: string; albumId: string; threshold: number; maxEntries: number }): Promise<void> {}

export async function updateHistoryProgress(_progress: { playbackDuration: number; playbackPercentage: number }): Promise<void> {}

export function listHistory({ page = 1, limit = 50 }: { page?: number; limit?: number } = {}): Promise<PlaybackHistoryRecord[]> {
  return libraryDb.playbackHistory
    .orderBy(':id')
    .reverse()
    .offset((page - 1) * limit)
    .limit(limit)
    .toArray();
}

export interface AlbumPlayStats {
  albumId: string;
  playCount: number;
  lastPlayedAt: number;
  totalDuration: number;
}

export async function getAlbumPlayStats({ limit = 500 }: { limit?: number } = {}): Promise<AlbumPlayStats[]> {
  const rows = await listHistory({ limit });
  const byAlbum = new Map<string, AlbumPlayStats>();
  for (const row of rows) {
    if (!row.albumId) continue;
    const stats = byAlbum.get(row.albumId) ?? { albumId: row.albumId, playCount: 0, lastPlayedAt: 0, totalDuration: 0 };
    stats.playCount++;
    stats.lastPlayedAt = Math.max(stats.lastPlayedAt, row.timestamp);
    stats.totalDuration += row.playbackDuration ?? 0;
    byAlbum.set(row.albumId, stats);
  }
  return [...byAlbum.values()].sort((a, b) => b.lastPlayedAt - a.lastPlayedAt);
}
