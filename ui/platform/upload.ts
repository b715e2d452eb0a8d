// Downloads by the host straight into a file (where the file scope allows writing).
import { Channel, invoke } from './ipc';

export interface DownloadProgress {
  /** Bytes since the previous report. */
  progress: number;
  /** Bytes so far. */
  progressTotal: number;
  /** The whole size, or 0 when the server did not say. */
  total: number;
}

export async function download(
  url: string,
  path: string,
  onProgress?: (progress: DownloadProgress) => void,
  headers?: Record<string, string>
): Promise<void> {
  const channel = onProgress ? new Channel<DownloadProgress>(onProgress) : undefined;
  try {
    await invoke('plugin:upload|download', { url, path, headers, onProgress: channel });
  } finally {
    channel?.close();
  }
}
