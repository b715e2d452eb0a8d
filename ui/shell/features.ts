// Feature settings: stored values merged over the defaults, one observable object.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import { STORAGE_KEYS, setStoredJson } from './storage';

export interface FeatureSettings {
  playbackHistory: { enabled: boolean; threshold: number; maxEntries: number };
  musicbrainz: { enabled: boolean; flow: 'manual' | 'automatic' };
}

export type FeatureName = keyof FeatureSettings;

export const DEFAULT_FEATURES: Readonly<FeatureSettings> = Object.freeze({
  playbackHistory: Object.freeze({ enabled: true, threshold: 40, maxEntries: 20000 }),
  musicbrainz: Object.freeze({ enabled: true, flow: 'manual' as const })
});

const FEATURE_NAMES = Object.keys(DEFAULT_FEATURES) as FeatureName[];

function isFeatureName(name: string): name is FeatureName {
  return (FEATURE_NAMES as string[]).includes(name);
}

/** The stored settings over the defaults; features the defaults lack are dropped. */
export function loadFeatureSettings(): FeatureSettings {
  const text = globalThis.localStorage.getItem(STORAGE_KEYS.features);
  const stored = text ? (JSON.parse(text) as Partial<Record<string, object>> | null) : null;
  const settings = {} as Record<FeatureName, object>;
  for (const name of FEATURE_NAMES) {
    settings[name] = { ...DEFAULT_FEATURES[name], ...(stored?.[name] ?? {}) };
  }
  return settings as unknown as FeatureSettings;
}

let store: Writable<FeatureSettings> | undefined;

function features(): Writable<FeatureSettings> {
  store ??= writable(loadFeatureSettings());
  return store;
}

function read(): FeatureSettings {
  return get(features());
}

/** The feature store, loaded when first used. */
export const featureStore: Readable<FeatureSettings> = {
  subscribe: (run, invalidate) => features().subscribe(run, invalidate)
};

export function getFeatureSettings(): FeatureSettings {
  return read();
}

export function isFeatureEnabled(name: string): boolean {
  if (!isFeatureName(name)) return false;
  return read()[name].enabled === true;
}

export function updateFeature<N extends FeatureName>(name: N, fields: Partial<FeatureSettings[N]>): void {
  if (!isFeatureName(name)) throw new Error(`Unknown feature: ${String(name)}`);
  const next = { ...read(), [name]: { ...read()[name], ...fields } } as FeatureSettings;
  setStoredJson(STORAGE_KEYS.features, next);
  features().set(next);
}

export function toggleFeature(name: FeatureName): void {
  updateFeature(name, { enabled: !read()[name].enabled } as Partial<FeatureSettings[typeof name]>);
}
