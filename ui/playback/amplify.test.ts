import { describe, expect, it } from 'vitest';
import { dbLabel, normalizedLabel } from './amplify';

describe('amplification labels', () => {
  it.each([
    [2.5, '+2.5 dB'],
    [-3, '-3 dB'],
    [0, '0 dB'],
    [20, '+20 dB']
  ])('%s dB reads "%s"', (db, label) => expect(dbLabel(db)).toBe(label));

  it.each([
    [100, 'amplify_normalized — 1.00'],
    [37, 'amplify_normalized — 0.37']
  ])('%i % reads "%s"', (percent, label) => expect(normalizedLabel(percent)).toBe(label));
});
