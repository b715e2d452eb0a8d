// @vitest-environment happy-dom
// The refresh button: one discovery at a time, and none while the device is offline by its own
// network state (the user's override is not consulted).
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let finish: () => void = () => {};
vi.mock('../../network/discovery', () => ({
  scanNetwork: vi.fn(() => new Promise<void>((resolve) => (finish = resolve)))
}));

import { scanNetwork } from '../../network/discovery';
import { connectivity } from '../connectivity';
import RefreshButton from './RefreshButton.svelte';

const goOffline = (offline: boolean) => globalThis.dispatchEvent(new Event(offline ? 'offline' : 'online'));

beforeEach(() => {
  vi.mocked(scanNetwork).mockClear();
});
afterEach(() => {
  cleanup();
  goOffline(false);
  connectivity.override = undefined;
});

describe('RefreshButton', () => {
  it('spins and stays disabled while its scan runs, then takes presses again', async () => {
    const { getByRole } = render(RefreshButton, { type: 'libraries', title: 'Discover Network' });
    const button = getByRole('button') as HTMLButtonElement;
    expect(button.title).toBe('Discover Network');
    await fireEvent.click(button);
    await fireEvent.click(button);
    expect(vi.mocked(scanNetwork).mock.calls).toEqual([['libraries']]);
    expect(button.disabled).toBe(true);
    expect(button.querySelector('i')!.className).toContain('fa-spin');
    finish();
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(button.querySelector('i')!.className).not.toContain('fa-spin');
  });

  it('is disabled and says so while raw offline, even when forced online', async () => {
    const { getByRole } = render(RefreshButton, { type: 'renderers' });
    goOffline(true);
    connectivity.override = 'online';
    const button = getByRole('button') as HTMLButtonElement;
    await vi.waitFor(() => expect(button.disabled).toBe(true));
    expect(button.title).toBe('Device is offline');
    await fireEvent.click(button);
    expect(scanNetwork).not.toHaveBeenCalled();
  });
});
