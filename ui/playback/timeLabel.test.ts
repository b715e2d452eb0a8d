import { describe, expect, it } from 'vitest';
import { codecLine, timeLabel } from './timeLabel';

describe('timeLabel', () => {
  it.each([
    ['01:02:03', '01:02:03'],
    ['00:02:03', '02:03'],
    ['0:03:07', '03:07'],
    ['00:00:00', '00:00'],
    ['00:00', '00:00'],
    ['03:07', '03:07'],
    ['10:00:00', '10:00:00'],
    ['', '']
  ])('%s shows as %s', (text, shown) => {
    expect(timeLabel(text)).toBe(shown);
  });
});

describe('codecLine', () => {
  it.each([
    [{ codec: 'FLAC', sampleRate: 44100, bitRate: 921600 }, 'FLAC - 44.1KHz - 921Kbits'],
    [{ codec: 'MPEG 1 Layer 3', sampleRate: 48000, bitRate: 320999 }, 'MP3 - 48.0KHz - 320Kbits'],
    [{ codec: 'opus' }, 'OPUS - 0.0KHz - 0Kbits'],
    [undefined, '']
  ])('%j reads "%s"', (entry, line) => {
    expect(codecLine(entry)).toBe(line);
  });
});
