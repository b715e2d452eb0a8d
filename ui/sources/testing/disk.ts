// The host's range reads for Node tests: served from disk, with what was read counted. `delay`
// holds a read back (by path; the paths of a call of several files joined by new lines), so
// that reads can be made to finish in another order.
import { open } from 'node:fs/promises';
import type { FileEnds } from '../../platform/fs';

export const diskReads = {
  bytes: 0,
  calls: 0,
  inFlight: 0,
  mostInFlight: 0,
  delay: undefined as ((path: string) => number) | undefined,
  /** Holds every read back until it settles, for a test to act while a read is under way. */
  hold: undefined as Promise<void> | undefined
};

/** The host's reads of several files' starts and ends in one call, each failing alone. */
export async function readFileEndsFromDisk(paths: string[], head: number, tail: number): Promise<FileEnds[]> {
  return counted(paths.join('\n'), () =>
    Promise.all(
      paths.map(async (path) => {
        try {
          const file = await open(path);
          try {
            const { size } = await file.stat();
            const first = new Uint8Array(Math.min(head, size));
            await file.read(first, 0, first.length, 0);
            const start = size > head && tail > 0 ? Math.max(head, size - tail) : size;
            const last = new Uint8Array(size - start);
            await file.read(last, 0, last.length, start);
            diskReads.bytes += first.length + last.length;
            return { size, head: first, tail: last, tailAt: start };
          } finally {
            await file.close();
          }
        } catch (error) {
          return { error: (error as Error).message };
        }
      })
    )
  );
}

export async function readFileRangeFromDisk(path: string, offset: number, length: number): Promise<{ bytes: Uint8Array; size: number }> {
  return counted(path, async () => {
    const file = await open(path);
    try {
      const { size } = await file.stat();
      const bytes = new Uint8Array(Math.max(0, Math.min(length, size - offset)));
      await file.read(bytes, 0, bytes.length, offset);
      diskReads.bytes += bytes.length;
      return { bytes, size };
    } finally {
      await file.close();
    }
  });
}

async function counted<T>(path: string, read: () => Promise<T>): Promise<T> {
  diskReads.inFlight++;
  diskReads.mostInFlight = Math.max(diskReads.mostInFlight, diskReads.inFlight);
  try {
    const wait = diskReads.delay?.(path) ?? 0;
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    await diskReads.hold;
    const result = await read();
    diskReads.calls++;
    return result;
  } finally {
    diskReads.inFlight--;
  }
}
