import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => {} }));

import { listLibraries, reloadLibraries } from '../libraries';
import DamagedLibraries from './DamagedLibraries.svelte';

beforeEach(() => {
  localStorage.clear();
  reloadLibraries();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('stored libraries that cannot be read', () => {
  it('are named with a way to remove them; the readable ones stay', async () => {
    localStorage.setItem('library:good', JSON.stringify({ libraryId: 'good', type: 'dlna', enabled: true }));
    localStorage.setItem('library:<b>broken</b>', '{"libraryId":');
    render(DamagedLibraries);
    flushSync();
    expect(screen.getByRole('alert').textContent).toContain('library:<b>broken</b>');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove library:<b>broken</b>' }));
    flushSync();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(localStorage.getItem('library:<b>broken</b>')).toBeNull();
    expect(listLibraries().map((l) => l.libraryId)).toEqual(['good']);
  });
});
