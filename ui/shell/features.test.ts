// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

async function fresh(stored?: unknown) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('features', JSON.stringify(stored));
  vi.resetModules();
  return import('./features');
}

const defaults = {
  playbackHistory: { enabled: true, threshold: 40, maxEntries: 20000 },
  musicbrainz: { enabled: true, flow: 'manual' }
};

describe('loading feature settings', () => {
  it.each([
    ['nothing stored', undefined, defaults],
    ['an empty object', {}, defaults],
    [
      'one field of one feature',
      { playbackHistory: { enabled: false } },
      { ...defaults, playbackHistory: { enabled: false, threshold: 40, maxEntries: 20000 } }
    ],
    [
      'an unknown feature and an extra field',
      { lyrics: { enabled: true }, musicbrainz: { flow: 'automatic', note: 1 } },
      { ...defaults, musicbrainz: { enabled: true, flow: 'automatic', note: 1 } }
    ]
  ])('merges %s over the defaults', async (_, stored, expected) => {
    const f = await fresh(stored);
    expect(f.getFeatureSettings()).toEqual(expected);
    expect(get(f.featureStore)).toEqual(expected);
  });

  it('writes nothing at load', async () => {
    const f = await fresh();
    f.getFeatureSettings();
    expect(localStorage.getItem('features')).toBeNull();
  });
});

describe('changing features', () => {
  beforeEach(() => localStorage.clear());

  it('tells whether a feature is on, unknown ones being off', async () => {
    const f = await fresh({ musicbrainz: { enabled: 'yes' } });
    expect(f.isFeatureEnabled('playbackHistory')).toBe(true);
    expect(f.isFeatureEnabled('musicbrainz')).toBe(false);
    expect(f.isFeatureEnabled('lyrics')).toBe(false);
    expect(f.isFeatureEnabled('toString')).toBe(false);
  });

  it('merges fields, stores the whole object and updates subscribers', async () => {
    const f = await fresh();
    const seen: number[] = [];
    const stop = f.featureStore.subscribe((s) => seen.push(s.playbackHistory.threshold));
    f.updateFeature('playbackHistory', { threshold: 75 });
    stop();
    expect(seen).toEqual([40, 75]);
    expect(JSON.parse(localStorage.getItem('features')!)).toEqual({
      ...defaults,
      playbackHistory: { enabled: true, threshold: 75, maxEntries: 20000 }
    });
  });

  it('toggles and survives a reload', async () => {
    let f = await fresh();
    f.toggleFeature('musicbrainz');
    const saved = JSON.parse(localStorage.getItem('features')!);
    f = await fresh(saved);
    expect(f.isFeatureEnabled('musicbrainz')).toBe(false);
    f.toggleFeature('musicbrainz');
    expect(f.isFeatureEnabled('musicbrainz')).toBe(true);
  });
});
