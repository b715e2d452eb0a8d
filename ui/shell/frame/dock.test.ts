import { describe, expect, it, vi } from 'vitest';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const { dockEntries, homeAction } = await import('./dock');

describe('dock entries', () => {
  const all = ['home', 'browse', 'queue', 'history', 'libraries', 'settings'];
  const withoutHistory = all.filter((key) => key !== 'history');
  it.each([
    [{ wide: true, historyEnabled: true }, all],
    [{ wide: true, historyEnabled: false }, withoutHistory],
    [{ wide: false, historyEnabled: true }, withoutHistory],
    [{ wide: false, historyEnabled: false }, withoutHistory]
  ])('%o shows %o', (form, keys) => {
    expect(dockEntries(form).map((entry) => entry.key)).toEqual(keys);
  });
});

describe('home action', () => {
  it.each([
    ['/app', 1, []],
    ['/app/browse', 0, [['/app']]]
  ])('on %s focuses the search box %i times and navigates to %o', (path, focused, navigations) => {
    const navigate = vi.fn();
    const events: string[] = [];
    vi.stubGlobal('dispatchEvent', (event: Event) => events.push(event.type));
    homeAction(path, navigate);
    vi.unstubAllGlobals();
    expect(events.filter((type) => type === 'focus-search')).toHaveLength(focused);
    expect(navigate.mock.calls).toEqual(navigations);
  });
});
