// @vitest-environment happy-dom
// The sharing card: busy while a start runs, the code and the folder button once sharing, a
// failed start reported once and the card as it was, and the debug list only in a debug build.
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const sharing = vi.hoisted(() => ({ serveLibrary: vi.fn(), stopSharing: vi.fn(async () => {}) }));
vi.mock('./sharing', () => sharing);
vi.mock('../../platform/opener', () => ({ openPath: vi.fn(async () => {}), openUrl: vi.fn(async () => Promise.reject('not allowed')) }));
vi.mock('../../shell/analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));

import { openPath, openUrl } from '../../platform/opener';
import { errorQueue } from '../../shell/errors';
import SyncWithMobileCard from './SyncWithMobileCard.svelte';

const SHARE = { url: 'http://192.168.1.20:41235/download/db', code: '0042', link: 'zelvic://import?src=x', folder: '/data/exports' };

beforeEach(() => {
  vi.clearAllMocks();
  errorQueue.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('SyncWithMobileCard', () => {
  it('starts a share after stopping any, shows its code, and stops it again', async () => {
    let serve!: (share: typeof SHARE) => void;
    sharing.serveLibrary.mockImplementation(() => new Promise((resolve) => (serve = resolve)));
    const { getByRole, findByText, queryByText } = render(SyncWithMobileCard, {});
    const start = getByRole('button', { name: 'Start Sync' }) as HTMLButtonElement;
    await fireEvent.click(start);
    await vi.waitFor(() => expect(start.disabled).toBe(true));
    expect(sharing.stopSharing).toHaveBeenCalledOnce();
    serve(SHARE);
    expect((await findByText('0042')).getAttribute('aria-label')).toBe('Verification Code');
    expect(queryByText('Show Debug Info')).toBeNull();

    await fireEvent.click(getByRole('button', { name: 'Browse Exported Files' }));
    expect(openPath).toHaveBeenCalledWith('/data/exports');
    await fireEvent.click(getByRole('button', { name: 'Stop' }));
    await findByText('Start Sync');
    expect(sharing.stopSharing).toHaveBeenCalledTimes(2);
  });

  it('reports a failed start once and offers Start Sync again', async () => {
    sharing.serveLibrary.mockRejectedValue(new Error('Address already in use (os error 98)'));
    const { getByRole } = render(SyncWithMobileCard, {});
    const start = getByRole('button', { name: 'Start Sync' }) as HTMLButtonElement;
    await fireEvent.click(start);
    await vi.waitFor(() => expect(errorQueue.list().map((e) => e.message)).toEqual(['UNNAMED OPERATION | Address already in use (os error 98)']));
    await vi.waitFor(() => expect(start.disabled).toBe(false));
  });

  it('lists the server and the link in a debug build; the refused link changes nothing', async () => {
    sharing.serveLibrary.mockResolvedValue(SHARE);
    const { getByRole, findByRole, getByText } = render(SyncWithMobileCard, { isDebug: true });
    await fireEvent.click(getByRole('button', { name: 'Start Sync' }));
    await fireEvent.click(await findByRole('button', { name: 'Show Debug Info' }));
    getByText(`Server: ${SHARE.url}`);
    await fireEvent.click(getByText(`Link: ${SHARE.link}`));
    expect(openUrl).toHaveBeenCalledWith(SHARE.link);
    getByRole('button', { name: 'Hide Debug Info' });
    expect(errorQueue.list()).toEqual([]);
  });
});
