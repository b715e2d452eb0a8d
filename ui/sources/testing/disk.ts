// The host's range reads for Node tests: served from disk, with what was read counted. `delay`
// holds a read back (by path), so that reads can be made to finish in another order.
import { open } from 'node:fs/promises';

export const diskReads = {
  bytes: 0,
  calls: 0,
  inFlight: 0,
  mostInFlight: 0,
  delay: undefined as ((path: string) => number) | undefined,
  /** Holds every read back until it settles, for a test to act while a read is under way. */
  hold: undefined as Promise<void> | undefined
};

export async function readFileRangeFromDisk(path: string, offset: number, length: number): Promise<{ bytes: Uint8Array; size: number }> {
  diskReads.inFlight++;
  diskReads.mostInFlight = Math.max(diskReads.mostInFlight, diskReads.inFlight);
  try {
    const wait = diskReads.delay?.(path) ?? 0;
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    await diskReads.hold;
    const file = await open(path);
    try {
      const { size } = await file.stat();
      const bytes = new Uint8Array(Math.max(0, Math.min(length, size - offset)));
      await file.read(bytes, 0, bytes.length, offset);
      diskReads.bytes += bytes.length;
      diskReads.calls++;
      return { bytes, size };
    } finally {
      await file.close();
    }
  } finally {
    diskReads.inFlight--;
  }
}
