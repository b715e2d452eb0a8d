// Work that writes the library on its own (the frame's timers, an import) registers how to stop
// it, so that the reset does not race it. Kept apart from the reset itself so that the writers
// need none of its file and storage code.

export type ResetStop = () => unknown;

const resetStops = new Set<ResetStop>();

/** Registers `stop`, which the reset awaits before it touches anything; returns the unregistering. */
export function onDatabaseReset(stop: ResetStop): () => void {
  resetStops.add(stop);
  return () => resetStops.delete(stop);
}

/** Stops every registered writer, one after the other, each awaited. */
export async function stopDatabaseWriters(): Promise<void> {
  for (const stop of [...resetStops]) await stop();
}
