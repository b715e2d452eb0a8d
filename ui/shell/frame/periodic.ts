// The frame's periodic work: timers that skip a tick while their previous run still goes.
import { parseHms } from '../values';

/**
 * Runs `job` every `periodMs`, the first time one period after the start. A tick that finds the
 * previous run still going is skipped, so a slow peer never piles up requests.
 */
export function repeatSkipping(job: () => unknown, periodMs: number, onFailure: (failure: unknown) => void): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    Promise.resolve()
      .then(job)
      .catch(onFailure)
      .finally(() => (running = false));
  }, periodMs);
  return () => clearInterval(timer);
}

export const POLL_PERIOD_MS = 750;
export const REACHABILITY_PERIOD_MS = 5000;
export const HISTORY_PERIOD_MS = 10000;
export const SNAPSHOT_PERIOD_MS = 5000;

export interface FrameJobs {
  pollPlayer(): Promise<unknown>;
  checkAllLibraries(): Promise<unknown>;
}

/** The player poll and the reachability check while the /app layout is mounted. */
export function startFrameTimers({ pollPlayer, checkAllLibraries }: FrameJobs): () => void {
  const stops = [
    repeatSkipping(checkAllLibraries, REACHABILITY_PERIOD_MS, (failure) => console.warn('REACHABILITY |', failure)),
    repeatSkipping(pollPlayer, POLL_PERIOD_MS, (failure) => console.warn('UPNP POLLING |', failure))
  ];
  return () => stops.forEach((stop) => stop());
}

function seconds(text: string | null | undefined): number {
  const value = parseHms(text);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/**
 * What the history entry records of the current track: elapsed seconds and the share played.
 * A malformed time counts as 0, so nothing writes NaN.
 */
export function historyProgress(
  relTime: string | null | undefined,
  entryDuration: number | null | undefined,
  trackDuration: string | null | undefined
): { playbackDuration: number; playbackPercentage: number } {
  const playbackDuration = seconds(relTime);
  const duration = Number.isFinite(entryDuration) && (entryDuration as number) > 0 ? (entryDuration as number) : seconds(trackDuration);
  const playbackPercentage = duration > 0 ? Math.min(100, Math.round((playbackDuration / duration) * 100)) : 0;
  return { playbackDuration, playbackPercentage };
}
