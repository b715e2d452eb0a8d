import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

const state = vi.hoisted(() => ({ store: undefined as unknown as import('svelte/store').Writable<Record<string, unknown>> }));
vi.mock('../import', async () => {
  const { writable: make } = await import('svelte/store');
  state.store = make({ scanError: null, importErrors: [], importWarnings: [] });
  return { importState: { subscribe: state.store.subscribe } };
});

import ImportIssues from './ImportIssues.svelte';

afterEach(() => cleanup());

const failed = { type: 'error', sourceId: '/m/Broken', title: 'Broken', name: 'Error', content: 'No tracks could be read for album: /m/Broken' };
const partial = { sourceId: 'uuid:s/1$7$0', libraryId: 'uuid:s', title: 'Big', content: 'Only the first 200 of 205 items are imported: the server hands out no more at once' };

describe('the import issues', () => {
  it.each([
    ['no issue', [], [], null],
    ['a failed folder', [failed], [], '1 issues encountered during import.'],
    ['an album imported only in part', [], [partial], '1 issues encountered during import.'],
    ['both', [failed], [partial], '2 issues encountered during import.']
  ])('with %s', async (_case, importErrors, importWarnings, line) => {
    state.store.set({ scanError: null, importErrors, importWarnings });
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    render(ImportIssues);
    flushSync();
    if (line === null) {
      expect(screen.queryByRole('alert')).toBeNull();
      return;
    }
    expect(screen.getByRole('alert').textContent).toContain(line);
    await fireEvent.click(screen.getByRole('button', { name: 'Copy Import Errors' }));
    const copied = String((writeText.mock.calls[0] as unknown[])[0]);
    for (const issue of [...importErrors, ...importWarnings]) expect(copied).toContain(issue.content);
  });
});
