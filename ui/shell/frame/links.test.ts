import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseImportDeepLink } from '../../network/importLink';
import { runStartTask } from './links';

afterEach(() => vi.restoreAllMocks());

const peer = 'http://127.0.0.1:41235/download/db';
const link = `zelvic://import?src=${encodeURIComponent(peer)}`;

describe('import links', () => {
  it.each([
    ['one import link', [link], peer],
    ['the first import link of a list', ['zelvic://other', link, 'zelvic://import?src=second'], peer],
    ['a single text', link, peer],
    ['a link of the scheme that is no import', ['zelvic://callback?code=1'], null],
    ['an import link without src', ['zelvic://import'], null],
    ['no text', [42, null], null]
  ])('%s', (_, urls, src) => {
    expect(parseImportDeepLink(urls)).toBe(src);
  });

  function services(current: string[] | null) {
    let handler: ((urls: string[]) => void) | undefined;
    const order: string[] = [];
    return {
      order,
      emit: (urls: string[]) => handler?.(urls),
      onOpenUrl: vi.fn(async (fn: (urls: string[]) => void) => {
        handler = fn;
        order.push('subscribe');
      }),
      getCurrent: vi.fn(async () => (order.push('getCurrent'), current)),
      navigate: vi.fn(),
      runImport: vi.fn(async () => order.push('runImport'))
    };
  }

  it('subscribes, opens the link that started the program, then syncs the folders', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const s = services([link]);
    await runStartTask({ platform: 'linux', isDesktop: true }, s);
    expect(s.order).toEqual(['subscribe', 'getCurrent', 'runImport']);
    expect(s.navigate).toHaveBeenCalledWith(`/app/import?src=${encodeURIComponent(peer)}`);
  });

  it('opens links of later launches and prints those without a source', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = services(null);
    await runStartTask({ platform: 'linux', isDesktop: true }, s);
    expect(s.navigate).not.toHaveBeenCalled();
    s.emit(['zelvic://callback']);
    expect(warn).toHaveBeenCalledWith('DEEPLINK |', 'No source URL found in link');
    s.emit([link]);
    expect(s.navigate).toHaveBeenCalledTimes(1);
  });

  it('runs no sync when subscribing fails', async () => {
    const s = services(null);
    s.onOpenUrl.mockRejectedValueOnce(new Error('Command plugin:event|listen not allowed by ACL'));
    await expect(runStartTask({ platform: 'linux', isDesktop: true }, s)).rejects.toThrow('not allowed');
    expect(s.runImport).not.toHaveBeenCalled();
  });
});
