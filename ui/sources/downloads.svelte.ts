// Albums kept offline: their tracks are copied into the local data folder's `tracks`, one album
// and one track at a time, through a queue that survives restarts.
import { debounce } from '../playback/throttle';
import { captureEvent } from '../shell/analytics';
import { downloadTrackFile, offlineTrackExists, removeOfflineTrack } from '../shell/appData';
import { errorMessage } from '../shell/errors';
import { STORAGE_KEYS, getStoredJson, setStoredJson } from '../shell/storage';
import { deleteDownload, isDownloaded, putDownload, type DownloadType } from './downloadRecords';
import { resolveHref, type PlayableTrack } from './reachability';

export { deleteDownload, getDownloadedIds, getOfflineAlbumsPage, isDownloaded, putDownload } from './downloadRecords';
export type { DownloadType };

export type DownloadStatus = 'skipped' | 'downloaded' | 'failed';

export interface TrackDownload {
  result: { trackId: string; offline: 'yes' | 'no' };
  status: DownloadStatus;
}

export interface AlbumDownload {
  total: number;
  downloaded: number;
  skipped: number;
  failed: number;
  results: TrackDownload['result'][];
}

export interface DownloadQueueEntry {
  albumId: string;
  tracks: PlayableTrack[];
  /** 0 to 100; never stored. */
  progress: number;
}

// ---- one track, one album ----

export async function downloadTrack(track: PlayableTrack): Promise<TrackDownload> {
  const { trackId, title } = track;
  try {
    if ((await offlineTrackExists(trackId)) && (await isDownloaded({ itemId: trackId }))) {
      return { result: { trackId, offline: 'yes' }, status: 'skipped' };
    }
    const { href: url } = await resolveHref(track);
    console.log('DOWNLOAD TRACK | START |', { title, url });
    // The file appears only once it arrived whole; the row follows it.
    await downloadTrackFile({ url, filename: trackId });
    console.log('DOWNLOAD TRACK | STORED |', { title, trackId });
    await putDownload({ itemId: trackId, type: 'track' });
    return { result: { trackId, offline: 'yes' }, status: 'downloaded' };
  } catch (error) {
    console.warn(`DOWNLOAD ALBUM | TRACK FAILED | ${title} (${trackId})`, errorMessage(error));
    return { result: { trackId, offline: 'no' }, status: 'failed' };
  }
}

export async function downloadAlbumTracks(
  tracks: PlayableTrack[],
  onProgress?: (done: number, total: number) => void
): Promise<AlbumDownload> {
  const summary: AlbumDownload = { total: tracks.length, downloaded: 0, skipped: 0, failed: 0, results: [] };
  for (const track of tracks) {
    const { result, status } = await downloadTrack(track);
    summary[status]++;
    summary.results.push(result);
    onProgress?.(summary.skipped + summary.downloaded + summary.failed, tracks.length);
  }
  const { total, downloaded, skipped, failed } = summary;
  if (failed > 0 || skipped > 0) console.info('DOWNLOAD ALBUM | INCOMPLETE |', { total, downloaded, skipped, failed });
  void captureEvent('album_download_completed', { total, downloaded, skipped, failed });
  return summary;
}

export async function removeOfflineTracks(tracks: PlayableTrack[]): Promise<{ removed: number; failed: number; results: { trackId: string; removed: boolean }[] }> {
  const outcome = { removed: 0, failed: 0, results: [] as { trackId: string; removed: boolean }[] };
  for (const { trackId } of tracks) {
    try {
      // A copy already gone is no reason to keep a row that says it is there.
      if (await offlineTrackExists(trackId)) await removeOfflineTrack(trackId);
      await deleteDownload({ itemId: trackId });
      outcome.removed++;
      outcome.results.push({ trackId, removed: true });
    } catch (error) {
      console.warn(`REMOVE TRACK | FAILED | ${trackId}`, errorMessage(error));
      outcome.failed++;
      outcome.results.push({ trackId, removed: false });
    }
  }
  return outcome;
}

/** Removes every track's copy and row, then the album's row. */
export async function removeOfflineAlbum(albumId: string, tracks: PlayableTrack[]): Promise<void> {
  await removeOfflineTracks(tracks);
  await deleteDownload({ itemId: albumId });
}

// ---- the queue ----

function isStoredEntry(value: unknown): value is Omit<DownloadQueueEntry, 'progress'> {
  const entry = value as DownloadQueueEntry | null;
  return typeof entry?.albumId === 'string' && Array.isArray(entry.tracks) && entry.tracks.every((t) => typeof t?.trackId === 'string');
}

function loadQueue(): DownloadQueueEntry[] {
  let stored: unknown;
  try {
    stored = getStoredJson(STORAGE_KEYS.downloadQueue);
  } catch (error) {
    console.warn('DOWNLOAD QUEUE | Unreadable stored queue |', errorMessage(error));
  }
  if (!Array.isArray(stored)) return [];
  return stored.filter(isStoredEntry).map(({ albumId, tracks }) => ({ albumId, tracks, progress: 0 }));
}

/** Every screen reads this one list. */
export const downloadQueue: DownloadQueueEntry[] = $state(globalThis.localStorage ? loadQueue() : []);
const runner = $state({ running: false });

function writeQueue(): void {
  setStoredJson(
    STORAGE_KEYS.downloadQueue,
    downloadQueue.map(({ albumId, tracks }) => ({ albumId, tracks: $state.snapshot(tracks) }))
  );
}

const saveQueue = debounce(writeQueue, 500);
globalThis.addEventListener?.('pagehide', () => saveQueue.flush());
globalThis.addEventListener?.('beforeunload', () => saveQueue.flush());

export function isDownloadQueueBusy(): boolean {
  return runner.running;
}

export function getDownloadProgress(albumId: string): number {
  return downloadQueue.find((entry) => entry.albumId === albumId)?.progress ?? 0;
}

export function isAlbumQueued(albumId: string): boolean {
  return downloadQueue.some((entry) => entry.albumId === albumId);
}

async function processDownloadQueue(): Promise<void> {
  if (runner.running || downloadQueue.length === 0) return;
  runner.running = true;
  try {
    while (downloadQueue.length > 0) {
      const entry = downloadQueue[0];
      try {
        const { failed } = await downloadAlbumTracks(entry.tracks, (done, total) => {
          entry.progress = Math.round((done / total) * 100);
        });
        if (failed === 0) await putDownload({ itemId: entry.albumId, type: 'album' });
      } catch (error) {
        console.error('DOWNLOAD QUEUE | FAILED |', { albumId: entry.albumId, error: errorMessage(error) });
      }
      const index = downloadQueue.indexOf(entry);
      if (index >= 0) downloadQueue.splice(index, 1);
      saveQueue();
    }
  } finally {
    runner.running = false;
  }
}

/** Queues the album unless it is queued already, then works the queue. */
export function enqueueAlbumDownload(albumId: string, tracks: PlayableTrack[]): Promise<void> {
  if (!isAlbumQueued(albumId)) {
    downloadQueue.push({ albumId, tracks: tracks.map((track) => ({ ...$state.snapshot(track) })), progress: 0 });
    saveQueue();
  }
  return processDownloadQueue();
}

/** Works a queue left by an earlier run, each album from its first track. */
export function resumeDownloadQueue(): Promise<void> {
  if (runner.running || downloadQueue.length === 0) return Promise.resolve();
  for (const entry of downloadQueue) entry.progress = 0;
  return processDownloadQueue();
}

// ---- the offline toggle ----

export type OfflineToggleState = 'active' | 'queue' | 'yes' | 'no';

/** The first state that holds: downloading, queued, kept offline, or none of these. */
export function offlineToggleState({ queued, downloaded }: { queued?: DownloadQueueEntry; downloaded: boolean }): OfflineToggleState {
  if (queued && queued.progress > 0 && queued.progress < 100) return 'active';
  if (queued) return 'queue';
  return downloaded ? 'yes' : 'no';
}
