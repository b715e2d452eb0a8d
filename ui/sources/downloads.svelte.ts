// Stand-in until the offline downloads land: an empty queue.
export interface DownloadEntry {
  albumId: string;
  tracks: unknown[];
  progress: number;
}

export const downloadQueue = $state<DownloadEntry[]>([]);

export function isDownloadQueueBusy(): boolean {
  return false;
}

export async function resumeDownloadQueue(): Promise<void> {}
