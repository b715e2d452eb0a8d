import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell/analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));

import { captureEvent } from '../../shell/analytics';
import { errorQueue } from '../../shell/errors';
import { cancelQrScan, importHrefOf, runQrScan, type BarcodeScanner } from './qrScan';

function scanner(overrides: Partial<BarcodeScanner> = {}): BarcodeScanner {
  return {
    checkPermissions: async () => 'granted',
    requestPermissions: async () => 'granted',
    scan: async () => ({ content: '' }),
    cancel: async () => {},
    ...overrides
  };
}

function view() {
  return { showError: vi.fn(), navigate: vi.fn(), back: vi.fn() };
}

const events = () => vi.mocked(captureEvent).mock.calls.map((c) => c[0]);

beforeEach(() => {
  vi.mocked(captureEvent).mockClear();
  errorQueue.clear();
});
afterEach(() => vi.useRealTimers());

describe('the scanned content', () => {
  it.each([
    ['zelvic://import?src=http%3A%2F%2F192.168.1.20%3A41235%2Fdownload%2Fdb', '/app/import?src=http%3A%2F%2F192.168.1.20%3A41235%2Fdownload%2Fdb'],
    ['https://example.org/page', null]
  ])('%s leads to %s', (content, href) => {
    expect(importHrefOf(content)).toBe(href);
  });
});

describe('the scan page', () => {
  it('opens the import page of a scanned link, with the events in order', async () => {
    const v = view();
    const link = 'zelvic://import?src=http%3A%2F%2F10.0.0.2%3A41235%2Fdownload%2Fdb';
    await runQrScan(scanner({ checkPermissions: async () => 'prompt', scan: async () => ({ content: link }) }), v);
    expect(v.navigate).toHaveBeenCalledWith('/app/import?src=http%3A%2F%2F10.0.0.2%3A41235%2Fdownload%2Fdb');
    expect(events()).toEqual([
      'scanner_permission_granted',
      'scanner_scan_started',
      'scanner_scan_completed',
      'scanner_scan_succesfull',
      'scanner_scan_finalized'
    ]);
  });

  it.each([
    ['denied', async () => 'denied', async () => 'granted'],
    ['refused when asked', async () => 'prompt-with-rationale', async () => 'denied']
  ])('tells a %s camera permission and leaves after 2 s', async (_case, checkPermissions, requestPermissions) => {
    vi.useFakeTimers();
    const v = view();
    await runQrScan(scanner({ checkPermissions, requestPermissions }), v);
    expect(v.showError).toHaveBeenCalledWith('Camera permission denied');
    expect(events()).toEqual(['scanner_permission_refused']);
    vi.advanceTimersByTime(1999);
    expect(v.back).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(v.back).toHaveBeenCalledOnce();
  });

  it('shows a failed scan and reports it; content without an import source changes nothing', async () => {
    const v = view();
    await runQrScan(scanner({ scan: async () => Promise.reject(new Error('camera busy')) }), v);
    expect(v.showError).toHaveBeenCalledWith('camera busy');
    expect(errorQueue.list().map((e) => e.message)).toEqual(['UNNAMED OPERATION | camera busy']);
    expect(events().at(-1)).toBe('scanner_scan_finalized');

    await runQrScan(scanner({ scan: async () => ({ content: 'no url' }) }), v);
    expect(v.navigate).not.toHaveBeenCalled();
    await runQrScan(scanner({ scan: async () => null }), v);
    expect(events()).toContain('scanner_scan_no_result');
  });

  it('leaves the permission query’s refusal by the host unhandled, as the desktop has no scanner', async () => {
    const refused = scanner({ checkPermissions: () => Promise.reject('Command plugin:barcode-scanner|check_permissions not allowed') });
    await expect(runQrScan(refused, view())).rejects.toBe('Command plugin:barcode-scanner|check_permissions not allowed');
  });

  it('goes back on Cancel, reporting a refused cancel', async () => {
    const v = view();
    await cancelQrScan(scanner({ cancel: () => Promise.reject(new Error('not allowed')) }), v);
    expect(v.back).toHaveBeenCalledOnce();
    expect(events()).toEqual(['scanner_user_cancel']);
    expect(errorQueue.list().map((e) => e.message)).toEqual(['SCANNER CANCEL | not allowed']);
  });
});
