import { describe, expect, it, vi } from 'vitest';
import {
  assertNonEmptyString,
  bytesToBase64,
  codecLabel,
  formatHms,
  formatMinutes,
  hostnameOf,
  parseHms,
  randomInt,
  toArray,
  toMap
} from './values';

describe('formatHms and parseHms', () => {
  it.each([
    [3725.9, '01:02:05'],
    [-4, '00:00:00'],
    [0, '00:00:00'],
    [59.999, '00:00:59'],
    [360000, '100:00:00']
  ])('formatHms(%s) is %s', (seconds, text) => {
    expect(formatHms(seconds)).toBe(text);
  });

  it.each([
    ['1:02:05', 3725],
    ['02:05', 125],
    ['42', 42],
    ['', 0],
    [undefined, 0],
    ['00:03.5', 3.5]
  ])('parseHms(%s) is %s', (text, seconds) => {
    expect(parseHms(text)).toBe(seconds);
  });

  it('gives NaN for a part that is not a number', () => {
    expect(parseHms('1:xx:05')).toBeNaN();
  });

  it('round-trips whole seconds', () => {
    for (const seconds of [0, 1, 59, 60, 3599, 3600, 86399, 360001]) {
      expect(parseHms(formatHms(seconds))).toBe(seconds);
    }
  });
});

describe('formatMinutes', () => {
  it.each([
    [3599, '1 hr 0 min'],
    [90, '2 min'],
    [29, '0 min'],
    [3540, '59 min'],
    [7500, '2 hr 5 min']
  ])('formatMinutes(%s) is %s', (seconds, text) => {
    expect(formatMinutes(seconds)).toBe(text);
  });
});

describe('codecLabel', () => {
  it.each([
    ['MPEG 1 Layer 3', 'MP3'],
    ['MPEG-4/AAC', 'AAC'],
    ['FLAC', 'FLAC'],
    ['Apple Lossless (ALAC)', 'ALAC'],
    ['opus', 'OPUS'],
    ['', ''],
    [undefined, '']
  ])('codecLabel(%s) is %s', (codec, label) => {
    expect(codecLabel(codec)).toBe(label);
  });
});

describe('bytesToBase64', () => {
  it('encodes small and large arrays like Buffer does', () => {
    const large = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) % 256);
    for (const bytes of [new Uint8Array(), Uint8Array.of(0, 255, 10), large]) {
      expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    }
    expect(bytesToBase64([104, 105])).toBe('aGk=');
  });
});

describe('hostnameOf', () => {
  it('returns the host name or undefined with a console line', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(hostnameOf('http://192.168.1.4:8200/desc.xml')).toBe('192.168.1.4');
    expect(hostnameOf('not a url')).toBeUndefined();
    expect(spy).toHaveBeenCalledWith('Invalid URL:', expect.any(TypeError));
    spy.mockRestore();
  });
});

describe('assertNonEmptyString', () => {
  it('passes text through and refuses blank or non-text values', () => {
    expect(assertNonEmptyString(' a ', 'name')).toBe(' a ');
    for (const value of ['   ', '', 5, null, undefined]) {
      expect(() => assertNonEmptyString(value, 'rootPath')).toThrow('Assertion failed: rootPath must be a non-empty string');
    }
  });
});

describe('randomInt, toArray, toMap', () => {
  it('draws below max and keeps the sign only when asked', () => {
    for (let i = 0; i < 200; i++) {
      const n = randomInt({ max: 10 });
      expect(Number.isInteger(n) && n >= 0 && n < 10).toBe(true);
    }
    expect(randomInt({ max: -10, positive: true })).toBeGreaterThanOrEqual(0);
    expect(randomInt({ max: -10, positive: false })).toBeLessThanOrEqual(0);
  });

  it('wraps non-lists and keeps member order in maps', () => {
    const list = [1, 2];
    expect(toArray(list)).toBe(list);
    expect(toArray('a')).toEqual(['a']);
    expect([...toMap({ b: 1, a: 2 })]).toEqual([
      ['b', 1],
      ['a', 2]
    ]);
  });
});
