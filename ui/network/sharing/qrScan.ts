// The code scan of the mobile edition: a camera permission, one scan of QR codes drawn behind a
// transparent page, and the import page for a scanned link. The desktop grants no scanner, so
// there every call is refused by the host.
import { invoke } from '../../platform/ipc';
import { captureEvent } from '../../shell/analytics';
import { errorMessage, withErrorReport } from '../../shell/errors';

export type PermissionState = 'granted' | 'denied' | 'prompt' | 'prompt-with-rationale' | string;

export interface BarcodeScanner {
  checkPermissions(): Promise<PermissionState>;
  requestPermissions(): Promise<PermissionState>;
  scan(options: { formats: string[]; windowed: boolean }): Promise<{ content?: string } | null>;
  cancel(): Promise<void>;
}

export const barcodeScanner: BarcodeScanner = {
  checkPermissions: () => invoke<PermissionState>('plugin:barcode-scanner|check_permissions'),
  requestPermissions: () => invoke<PermissionState>('plugin:barcode-scanner|request_permissions'),
  scan: (options) => invoke('plugin:barcode-scanner|scan', options),
  cancel: async () => void (await invoke('plugin:barcode-scanner|cancel'))
};

export const PERMISSION_DENIED = 'Camera permission denied';
export const SCAN_FAILED = 'Scan failed';
export const LEAVE_AFTER_REFUSAL_MS = 2000;

export interface ScanView {
  showError(text: string): void;
  navigate(href: string): unknown;
  back(): void;
}

/** The import page for a scanned URL with "src"; null for anything else (a text that is no URL throws). */
export function importHrefOf(content: string): string | null {
  const src = new URL(content).searchParams.get('src');
  return src === null ? null : `/app/import?src=${encodeURIComponent(src)}`;
}

async function permitted(scanner: BarcodeScanner): Promise<boolean> {
  let state = await scanner.checkPermissions();
  if (state === 'prompt' || state === 'prompt-with-rationale') state = await scanner.requestPermissions();
  return state === 'granted';
}

/** Runs the page's scan; a refused permission query on the desktop is left to the handler of unhandled failures. */
export async function runQrScan(scanner: BarcodeScanner, view: ScanView): Promise<void> {
  if (!(await permitted(scanner))) {
    view.showError(PERMISSION_DENIED);
    void captureEvent('scanner_permission_refused');
    setTimeout(() => view.back(), LEAVE_AFTER_REFUSAL_MS);
    return;
  }
  void captureEvent('scanner_permission_granted');
  await withErrorReport(
    async () => {
      void captureEvent('scanner_scan_started');
      try {
        const result = await scanner.scan({ formats: ['QR_CODE'], windowed: true });
        void captureEvent('scanner_scan_completed');
        const content = result?.content;
        if (!content) {
          void captureEvent('scanner_scan_no_result');
          return;
        }
        void captureEvent('scanner_scan_succesfull', { content });
        const href = importHrefOf(content);
        if (href) await view.navigate(href);
      } catch (failure) {
        const message = errorMessage(failure);
        view.showError(message === 'Undefined Error' ? SCAN_FAILED : message);
        throw failure;
      }
    },
    { onFinally: () => void captureEvent('scanner_scan_finalized') }
  )();
}

/** The page's "Cancel": the cancel's failure is reported, and the page is left either way. */
export async function cancelQrScan(scanner: BarcodeScanner, view: ScanView): Promise<void> {
  void captureEvent('scanner_user_cancel');
  await withErrorReport(() => scanner.cancel(), { context: 'Scanner Cancel' })();
  view.back();
}
