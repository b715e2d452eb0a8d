import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { searchIndex } from '../../database/search';
import { connectivity } from '../../shell/connectivity';
import { clearDb, track, useLibraries } from '../testing/fixtures';
import SearchPage from './SearchPage.svelte';

beforeAll(async () => {
  await clearDb();
  searchIndex.removeAll();
  const tracks = [
    ...Array.from({ length: 18 }, (_, i) => track(`up-${i}`, { libraryId: 'up', title: `Harbour song ${i}` })),
    ...Array.from({ length: 12 }, (_, i) => track(`down-${i}`, { libraryId: 'down', title: `Harbour tune ${i}` })),
    track('remote-only', { libraryId: 'down', title: 'Lighthouse' })
  ];
  await searchIndex.addAll(tracks);
});

beforeEach(() => {
  useLibraries();
  connectivity.override = undefined;
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const rows = (container: HTMLElement) => container.querySelectorAll('[data-track-id]');

describe('search page', () => {
  it('lists the reachable matches and counts the hidden ones; Show hidden lists the first 20 of all', async () => {
    const { container } = render(SearchPage, { query: 'harbour' });
    expect(screen.getByText('Search results')).toBeTruthy();
    expect(rows(container)).toHaveLength(18);
    await fireEvent.click(screen.getByRole('button', { name: 'Show hidden (12)' }));
    expect(connectivity.override).toBe('online');
    expect(rows(container)).toHaveLength(20);
    expect(screen.queryByRole('button', { name: /Show hidden/ })).toBeNull();
  });

  it('matches only in an unreachable library say so and offer the remote content', async () => {
    const { container } = render(SearchPage, { query: 'lighthouse' });
    expect(screen.getByText('Some libraries are unreachable')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Show remote content' }));
    expect(rows(container)).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Play' }).hasAttribute('disabled')).toBe(true);
  });

  it('a query without a match says nothing was found', () => {
    render(SearchPage, { query: 'zzzzqqq' });
    expect(screen.getByText('Nothing has been found :/')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Show remote content' })).toBeNull();
  });

  it('an empty query shows an empty page', () => {
    const { container } = render(SearchPage, { query: '' });
    expect(container.textContent?.trim()).toBe('');
  });

  it('follows a library that comes back', async () => {
    const { updateLibrary } = await import('../../sources/libraries');
    const { container } = render(SearchPage, { query: 'harbour' });
    updateLibrary('down', { lanAvailable: true });
    await expect.poll(() => rows(container).length).toBe(20);
  });
});
