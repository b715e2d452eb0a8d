import { describe, expect, it } from 'vitest';
import type { RecordingSummary, ReleaseSummary } from './client';
import { cardYear, chooseRelease, countryName, formatLength, matchTracks, type LocalTrack } from './matching';

const release = (id: string, date: string, status = 'Official'): ReleaseSummary => ({ id, title: '', date, country: '', status, barcode: '' });

describe('chooseRelease', () => {
  it.each([
    ['the nearer of equally near years: the first listed', [release('a', '1999'), release('b', '2003'), release('c', '2001')], 2002, 'b'],
    ['an official release over a nearer unofficial one', [release('a', '2002', 'Bootleg'), release('b', '1990')], 2002, 'b'],
    ['any release when none is official', [release('a', '1980', 'Promotion'), release('b', '2001', 'Bootleg')], 2002, 'b'],
    ['a dated release over an undated one', [release('a', ''), release('b', '1950')], 2002, 'b'],
    ['the first when no release has a date', [release('a', ''), release('b', 'unknown')], 2002, 'a'],
    ['the first when the album has no year', [release('a', '1999'), release('b', '2002')], undefined, 'a'],
    ['the first when the album year is no number', [release('a', '1999'), release('b', '2002')], 'n/a', 'a'],
    ['by a year given as text', [release('a', '1999'), release('b', '2002-05-01')], '2002', 'b'],
    ['by the year of a full date', [release('a', '2010-01-01'), release('b', '2002-12-31')], 2003, 'b']
  ])('picks %s', (_, releases, year, id) => {
    expect(chooseRelease(releases, year).id).toBe(id);
  });

  it('fails for a release group without releases', () => {
    expect(() => chooseRelease([], 2002)).toThrow();
  });
});

const rec = (id: string, diskNumber: number | string, position: number | string, title = id): RecordingSummary => ({
  id,
  trackId: `t-${id}`,
  title,
  position,
  diskNumber,
  length: 1000
});
const local = (trackId: string, no: number | null, title: string, disk?: number | null): LocalTrack => ({
  trackId,
  title,
  track: { no, of: null },
  disk: disk === undefined ? undefined : { no: disk, of: null }
});

describe('matchTracks', () => {
  const recordings = [rec('r1', 1, 1, 'Intro'), rec('r2', 1, 2, 'Song'), rec('r3', 2, 3, 'Deep Cut'), rec('rA', 3, 'A1', 'Side A')];

  it.each([
    ['disc 2 number 3 by position', local('l', 3, 'x', 2), 'r3', 'position'],
    ['no disc number as disc 1', local('l', 2, 'x'), 'r2', 'position'],
    ['disc 0 as disc 1', local('l', 1, 'x', 0), 'r1', 'position'],
    ['by title in any case when the position finds nothing', local('l', 9, 'DEEP CUT', 1), 'r3', 'title'],
    ['by title when the local track has no number', local('l', null, 'song'), 'r2', 'title'],
    ['never a vinyl position by number', local('l', 1, 'x', 3), null, 'none'],
    ['nothing for an unknown track', local('l', 7, 'Other', 1), null, 'none'],
    ['nothing for an empty title', local('l', null, ''), null, 'none']
  ])('pairs %s', (_, track, id, method) => {
    const [match] = matchTracks({ localTracks: [track], recordings });
    expect(match.matched?.id ?? null).toBe(id);
    expect(match.matchMethod).toBe(method);
    expect(match.localTrackId).toBe('l');
  });

  it('keeps the local order and lets one recording pair several tracks', () => {
    const matches = matchTracks({ localTracks: [local('b', 2, 'x'), local('a', 9, 'song'), local('c', 2, 'y')], recordings });
    expect(matches.map((m) => [m.localTrackId, m.matched?.id])).toEqual([
      ['b', 'r2'],
      ['a', 'r2'],
      ['c', 'r2']
    ]);
  });

  it('reads positions given as text of digits', () => {
    const [match] = matchTracks({ localTracks: [local('l', 4, 'x')], recordings: [rec('r', '1', '4')] });
    expect(match.matchMethod).toBe('position');
  });
});

describe('what the release page shows', () => {
  it.each([
    ['GB', 'United Kingdom'],
    ['XW', 'Worldwide'],
    ['KR', 'South Korea'],
    ['ZZ', 'ZZ'],
    ['', 'Unknown'],
    ['constructor', 'constructor']
  ])('country %j as %s', (code, name) => {
    expect(countryName(code)).toBe(name);
  });

  it.each([
    [245000, '4:05'],
    [59999, '0:59'],
    [3600000, '60:00'],
    [0, ''],
    [undefined, '']
  ])('length %j as %j', (ms, shown) => {
    expect(formatLength(ms)).toBe(shown);
  });

  it('shows the year of a date or a dash', () => {
    expect([cardYear('2003-04-05'), cardYear('')]).toEqual(['2003', '—']);
  });
});
