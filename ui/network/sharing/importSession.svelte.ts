// The import page's one sequence and the questions it puts to the user. It lives with the
// page's code, not with one visit: a new visit starts a new run, which cancels the one before.
import type { ExchangeInspection } from './exchangeCheck';
import { createImportSteps, type ImportContext, type SourceCheck } from './peerImport';
import { createSequence } from './sequence.svelte';
import type { RunControl } from './sequence.svelte';

export type ImportQuestion = { kind: 'source'; source: SourceCheck } | { kind: 'insert'; inspection: ExchangeInspection };

export interface DownloadProgress {
  received: number;
  total: number | null;
}

class ImportSession {
  question = $state<ImportQuestion | null>(null);
  progress = $state<DownloadProgress | null>(null);
  #agree: (() => void) | null = null;

  readonly sequence = createSequence<ImportContext>({
    contextName: 'IMPORT',
    steps: createImportSteps({
      confirmSource: (source, control) => this.#ask({ kind: 'source', source }, control),
      confirmInsert: (inspection, control) => this.#ask({ kind: 'insert', inspection }, control),
      onProgress: (received, total) => (this.progress = { received, total })
    })
  });

  #ask(question: ImportQuestion, { signal }: RunControl): Promise<void> {
    return new Promise((resolve, reject) => {
      if (signal.aborted) return reject(new Error('Cancelled.'));
      this.question = question;
      this.#agree = resolve;
      signal.addEventListener(
        'abort',
        () => {
          if (this.question === question) {
            this.question = null;
            this.#agree = null;
          }
          reject(new Error('Cancelled.'));
        },
        { once: true }
      );
    });
  }

  /** The user agrees to what the page asks. */
  agree(): void {
    const agree = this.#agree;
    this.#agree = null;
    this.question = null;
    agree?.();
  }

  start(src: string | null): Promise<boolean> {
    this.question = null;
    this.#agree = null;
    this.progress = null;
    return this.sequence.run({ src });
  }

  /** Leaving the page: a run not yet writing ends here; one that writes finishes. */
  leave(): void {
    this.sequence.cancel();
  }
}

export const importSession = new ImportSession();
