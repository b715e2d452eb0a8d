// Backing the library up to one fixed file per device and restoring it from there or from a
// chosen file. A restore takes only a file that looks like an exchange file, and rebuilds the
// search index, so the restored tracks can be found at once.
import { exportDatabase } from '../../database/exchange';
import { rebuildSearchIndex } from '../../database/search';
import { ask, open } from '../../platform/dialog';
import { BaseDirectory, exists, mkdir, readFile, writeTextFile } from '../../platform/fs';
import { resolveDirectory } from '../../platform/path';
import { captureEvent } from '../../shell/analytics';
import { errorQueue, withErrorReport } from '../../shell/errors';
import type { ExchangeSummary } from './exchangeCheck';
import { importExchangeFile, inspectExchangeFile } from './exchangeFile';

export type BackupStatus = 'Idle' | 'Backing up...' | 'Restoring...' | 'Success';

export const RESTORE_QUESTION = 'All changes since last backup will be lost forever. Do you want to proceed?';
export const RESTORED_MESSAGE = 'Database restored successfully!';

export interface BackupTarget {
  baseDir: BaseDirectory;
  folder: string;
  file: string;
  /** Permission bits of the written file. */
  mode?: number;
  /** The mobile edition answers its file as an address. */
  fileUrl: boolean;
}

export const DESKTOP_BACKUP: BackupTarget = {
  baseDir: BaseDirectory.AppLocalData,
  folder: 'exports/backup',
  file: 'exports/backup/database.json',
  mode: 0o600,
  fileUrl: false
};

export const MOBILE_BACKUP: BackupTarget = {
  baseDir: BaseDirectory.Download,
  folder: 'Zelvic',
  file: 'Zelvic/database.json',
  fileUrl: true
};

export function backupTarget(isMobile: boolean): BackupTarget {
  return isMobile ? MOBILE_BACKUP : DESKTOP_BACKUP;
}

/** The library without passwords, written over the backup file. */
export async function writeBackup(target: BackupTarget): Promise<{ folder: string; fullPath: string }> {
  const data = await exportDatabase();
  await mkdir(target.folder, { baseDir: target.baseDir, recursive: true });
  await writeTextFile(target.file, JSON.stringify(data), { baseDir: target.baseDir, mode: target.mode });
  const folder = await resolveDirectory(target.baseDir, target.folder);
  const fullPath = await resolveDirectory(target.baseDir, target.file);
  return { folder, fullPath: target.fileUrl ? `file://${fullPath}` : fullPath };
}

/** What the backup file holds; null when there is none. */
export async function readBackupSummary(target: BackupTarget): Promise<ExchangeSummary | null> {
  if (!(await exists(target.file, { baseDir: target.baseDir }))) return null;
  const bytes = await readFile(target.file, { baseDir: target.baseDir });
  return (await inspectExchangeFile(bytes)).summary;
}

/** Replaces the library's records with those of an exchange file and makes them searchable. */
export async function restoreBytes(bytes: Uint8Array): Promise<void> {
  await inspectExchangeFile(bytes);
  await importExchangeFile(bytes);
  await rebuildSearchIndex();
}

/** Lets the screen draw the new status before long work starts. */
function nextPaint(): Promise<void> {
  return new Promise((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));
}

/** The backup card's state and actions; the card only draws it. */
export class BackupCard {
  status = $state<BackupStatus>('Idle');
  summary = $state<ExchangeSummary | null>(null);
  readonly #target: BackupTarget;

  constructor(target: BackupTarget) {
    this.#target = target;
  }

  get busy(): boolean {
    return this.status === 'Backing up...' || this.status === 'Restoring...';
  }

  loadSummary = withErrorReport(async () => {
    this.summary = await readBackupSummary(this.#target);
  });

  async backup(): Promise<void> {
    this.status = 'Backing up...';
    await nextPaint();
    const written = await withErrorReport(() => writeBackup(this.#target))();
    if (written === null) {
      this.status = 'Idle';
      return;
    }
    this.status = 'Success';
    await this.loadSummary();
  }

  async restoreFromBackup(): Promise<void> {
    if (!this.summary) return;
    const proceed = await ask(RESTORE_QUESTION, { title: 'Zelvic', kind: 'warning' });
    if (!proceed) return;
    console.log('RESTORE | Backup does exists.', proceed);
    await this.#restore('Restore from Backup', () => readFile(this.#target.file, { baseDir: this.#target.baseDir }));
  }

  async restoreFromFile(): Promise<void> {
    const chosen = await open({ title: 'Restore from file', multiple: false, directory: false, filters: [{ name: 'JSON Database', extensions: ['json'] }] });
    if (!chosen) return;
    if (!(await ask(RESTORE_QUESTION, { title: 'Zelvic', kind: 'warning' }))) return;
    await this.#restore('Restore from File', () => readFile(chosen));
  }

  async #restore(context: string, read: () => Promise<Uint8Array>): Promise<void> {
    this.status = 'Restoring...';
    await nextPaint();
    const done = await withErrorReport(
      async () => {
        await restoreBytes(await read());
        return true;
      },
      { context }
    )();
    if (done === null) {
      this.status = 'Idle';
      return;
    }
    this.status = 'Success';
    void captureEvent('database_restore');
    errorQueue.push({ message: RESTORED_MESSAGE, type: 'success' });
  }
}
