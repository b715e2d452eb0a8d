// One import writes the library at a time: a second one, or a restore, is refused while it runs,
// and a reset of the database waits for it.
import { onDatabaseReset } from '../../shell/appData';

export const IMPORT_BUSY = 'Another import is still writing the library. Try again when it has finished.';

let writing: Promise<unknown> | null = null;

export function isWritingLibrary(): boolean {
  return writing !== null;
}

export async function whileWritingLibrary<T>(work: () => Promise<T>): Promise<T> {
  if (writing) throw new Error(IMPORT_BUSY);
  const running = work();
  writing = running;
  const unregister = onDatabaseReset(() => running.catch(() => {}));
  try {
    return await running;
  } finally {
    writing = null;
    unregister();
  }
}
