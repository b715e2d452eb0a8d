import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./ipc', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./ipc')>()),
  invoke: vi.fn()
}));

import { invoke, type HostMessage } from './ipc';
import { getCurrent, isRegistered, onOpenUrl } from './deepLink';

const invokeMock = vi.mocked(invoke);
const dispatch = (message: HostMessage) =>
  (globalThis as unknown as { __zelvic_dispatch: (m: HostMessage) => void }).__zelvic_dispatch(message);

beforeEach(() => invokeMock.mockReset());

describe('deep links', () => {
  it('asks the host about a scheme by its protocol key', async () => {
    invokeMock.mockResolvedValueOnce(true);
    await expect(isRegistered('zelvic')).resolves.toBe(true);
    expect(invokeMock).toHaveBeenCalledWith('plugin:deep-link|is_registered', { protocol: 'zelvic' });
  });

  it('hands on the current link or null', async () => {
    invokeMock.mockResolvedValueOnce(null).mockResolvedValueOnce(['zelvic://import?src=x']);
    await expect(getCurrent()).resolves.toBeNull();
    await expect(getCurrent()).resolves.toEqual(['zelvic://import?src=x']);
    expect(invokeMock).toHaveBeenCalledWith('plugin:deep-link|get_current');
  });

  it('passes each new-url event to the handler until unlistened, and nothing else', async () => {
    const seen: string[][] = [];
    const stop = await onOpenUrl((urls) => seen.push(urls));
    dispatch({ t: 'event', event: 'deep-link://new-url', payload: ['zelvic://import?src=a'] });
    dispatch({ t: 'event', event: 'spotify-callback', payload: 'zelvic://import?src=a' });
    stop();
    dispatch({ t: 'event', event: 'deep-link://new-url', payload: ['zelvic://import?src=b'] });
    expect(seen).toEqual([['zelvic://import?src=a']]);
  });
});
