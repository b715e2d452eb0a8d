// Where a seek may land: within the track.
export function seekTarget(seconds: number, total: number): number {
  return Math.min(Math.max(0, seconds), Math.max(0, total));
}
