// The host's range reads for Node tests: served from disk, with what was read counted.
import { open } from 'node:fs/promises';

export const diskReads = { bytes: 0, calls: 0 };

export async function readFileRangeFromDisk(path: string, offset: number, length: number): Promise<{ bytes: Uint8Array; size: number }> {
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
}
