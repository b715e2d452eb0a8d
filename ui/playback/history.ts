// Stand-in until the playback area lands: the playback-history recorder.
export function setLastTrackId(_trackId: string | undefined): void {}

export async function recordTrackChange(_change: { trackId: string; albumId: string; threshold: number; maxEntries: number }): Promise<void> {}

export async function updateHistoryProgress(_progress: { playbackDuration: number; playbackPercentage: number }): Promise<void> {}
