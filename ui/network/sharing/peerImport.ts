// Importing the library that another device shares: any web page can open an import link, so
// nothing is fetched from an address that does not look like a share on the local network
// without the user's word, and nothing is written before the user has seen what the file holds.
import { rebuildSearchIndex } from '../../database/search';
import { captureEvent } from '../../shell/analytics';
import { httpGet } from '../../shell/http';
import type { ExchangeInspection } from './exchangeCheck';
import { importExchangeFile, inspectExchangeFile } from './exchangeFile';
import type { RunControl, Step } from './sequence.svelte';

export const EXPORT_PORT = '41235';
export const EXPORT_PATH = '/download/db';

/** Limits of one download from a peer; the end-to-end tests lower them. */
export const PEER_DOWNLOAD_LIMITS = {
  connectMs: 5000,
  overallMs: 10 * 60_000,
  stallMs: 30_000,
  maxBytes: 512 * 1024 * 1024
};

export interface SourceCheck {
  /** The host to show: the address's host name, or the whole text when it does not parse. */
  host: string;
  /** Why the address does not look like a share of this program on the local network; null when it does. */
  problem: string | null;
}

function ipv4(hostname: string): number[] | null {
  const parts = hostname.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p))) return null;
  const bytes = parts.map(Number);
  return bytes.every((b) => b <= 255) ? bytes : null;
}

/** Loopback, private and link-local IPv4 addresses: the ones a share on the home network has. */
export function isLocalNetworkIpv4(hostname: string): boolean {
  const b = ipv4(hostname);
  if (!b) return false;
  return b[0] === 127 || b[0] === 10 || (b[0] === 172 && b[1] >= 16 && b[1] <= 31) || (b[0] === 192 && b[1] === 168) || (b[0] === 169 && b[1] === 254);
}

export function checkImportSource(src: string): SourceCheck {
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return { host: src, problem: 'The address is not a valid URL.' };
  }
  const host = url.hostname;
  if (url.protocol !== 'http:') return { host, problem: 'It is not an http address.' };
  if (!isLocalNetworkIpv4(host)) return { host, problem: 'It does not point to a device on your local network.' };
  if (url.port !== EXPORT_PORT || url.pathname !== EXPORT_PATH || url.username || url.password) {
    return { host, problem: 'It is not the address of a library shared by Zelvic.' };
  }
  return { host, problem: null };
}

export interface ImportContext {
  src: string | null;
  source?: SourceCheck;
  bytes?: Uint8Array;
  status?: number;
  headers?: Record<string, string>;
  inspection?: ExchangeInspection;
  count?: number | 'Unknown';
}

/** The page's answers: each resolves once the user agrees and rejects when the run is cancelled. */
export interface ImportQuestions {
  /** Asked before the download, only for an address that does not look like a share. */
  confirmSource(source: SourceCheck, control: RunControl): Promise<void>;
  /** Asked before anything is written, with what the downloaded file holds. */
  confirmInsert(inspection: ExchangeInspection, control: RunControl): Promise<void>;
  /** Bytes of the file received so far, and the declared length. */
  onProgress?(received: number, total: number | null): void;
}

export function createImportSteps(questions: ImportQuestions): Step<ImportContext>[] {
  return [
    {
      name: 'Initializing',
      labels: { pending: 'Pending...', active: 'Processing...', done: 'Done' },
      work: ({ src }) => {
        console.log('IMPORT | src', src);
        if (!src) throw new Error('Missing import URL.');
        return { source: checkImportSource(src) };
      }
    },
    {
      name: 'Downloading',
      labels: { pending: 'Pending...', active: 'Downloading database...', done: 'Download complete.' },
      work: async ({ src, source }, control) => {
        if (source?.problem) await questions.confirmSource(source, control);
        const { connectMs, overallMs, stallMs, maxBytes } = PEER_DOWNLOAD_LIMITS;
        const { data, status, headers } = await httpGet<ArrayBuffer>(src!, {
          timeout: connectMs,
          requestTimeout: overallMs,
          stallTimeout: stallMs,
          maxBodyBytes: maxBytes,
          reader: 'arrayBuffer',
          signal: control.signal,
          onProgress: questions.onProgress
        });
        return { bytes: new Uint8Array(data), status, headers };
      }
    },
    {
      name: 'Inserting',
      labels: { pending: 'Pending...', active: 'Importing records...', done: 'Database updated.' },
      work: async ({ bytes }, control) => {
        const inspection = await inspectExchangeFile(bytes ?? new Uint8Array(0), { strictVersion: true });
        const count = inspection.summary.total_albums || 'Unknown';
        await questions.confirmInsert(inspection, control);
        if (control.signal.aborted) throw new Error('Cancelled.');
        await importExchangeFile(bytes!);
        // The records are in the database now; the page need not hold the file any longer.
        return { inspection, count, bytes: undefined };
      }
    },
    {
      name: 'Indexing',
      labels: { pending: 'Pending...', active: 'Re-indexing search...', done: 'Done' },
      work: () => rebuildSearchIndex()
    },
    {
      name: 'Complete',
      labels: { pending: 'Pending...', active: 'Processing...', done: 'Done' },
      work: async ({ count }) => {
        await captureEvent('database_imported', { albums_count: count });
        console.log('IMPORT | Completed.');
      }
    }
  ];
}
