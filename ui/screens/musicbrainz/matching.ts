// Picking a release of a release group for an album, and pairing the album's tracks with the
// release's recordings.
import type { TrackRecord } from '../../database/db';
import type { RecordingSummary, ReleaseSummary } from './client';

export interface TrackMatch {
  localTrackId: string;
  localTitle: string;
  matched: RecordingSummary | null;
  matchMethod: 'position' | 'title' | 'none';
}

/** The first four characters of a date as a year; none (infinitely far) when they are not a number. */
export function releaseYear(date: string): number {
  const head = date.slice(0, 4);
  return /^\d+/.test(head) ? Number.parseInt(head, 10) : Number.POSITIVE_INFINITY;
}

function albumYearOf(year: unknown): number | undefined {
  const value = typeof year === 'string' && year.trim() !== '' ? Number(year) : year;
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/**
 * An official release nearest to the album's year (all releases when none is official); among
 * equally near ones the first in the service's order. Fails for an empty list.
 */
export function chooseRelease(releases: ReleaseSummary[], albumYear: unknown): ReleaseSummary {
  const official = releases.filter((release) => release.status === 'Official');
  const candidates = official.length > 0 ? official : releases;
  if (candidates.length === 0) throw new Error('No release to choose from.');
  const year = albumYearOf(albumYear);
  if (year === undefined) return candidates[0];
  const distance = (release: ReleaseSummary) => Math.abs(releaseYear(release.date) - year);
  let choice = candidates[0];
  for (const candidate of candidates.slice(1)) if (distance(candidate) < distance(choice)) choice = candidate;
  return choice;
}

/** A whole number from a number or a text of digits; nothing else ("A1" is no position). */
function wholeNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isInteger(value) ? value : undefined;
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number(value.trim());
  return undefined;
}

export type LocalTrack = Pick<TrackRecord, 'trackId' | 'title' | 'track' | 'disk'>;

/** Each local track, in order, paired by disc and position, else by title in any case, else none. */
export function matchTracks({ localTracks, recordings }: { localTracks: LocalTrack[]; recordings: RecordingSummary[] }): TrackMatch[] {
  return localTracks.map((local) => {
    const disk = wholeNumber(local.disk?.no) || 1;
    const position = wholeNumber(local.track?.no);
    const localTitle = typeof local.title === 'string' ? local.title : '';
    const byPosition =
      position === undefined
        ? undefined
        : recordings.find((r) => wholeNumber(r.diskNumber) === disk && wholeNumber(r.position) === position);
    if (byPosition) return { localTrackId: local.trackId, localTitle, matched: byPosition, matchMethod: 'position' };
    const title = localTitle.toLowerCase();
    const byTitle = title === '' ? undefined : recordings.find((r) => r.title.toLowerCase() === title);
    if (byTitle) return { localTrackId: local.trackId, localTitle, matched: byTitle, matchMethod: 'title' };
    return { localTrackId: local.trackId, localTitle, matched: null, matchMethod: 'none' };
  });
}

export function matchedCount(matches: TrackMatch[]): number {
  return matches.filter((match) => match.matchMethod !== 'none').length;
}

export const countryNames: Readonly<Record<string, string>> = Object.freeze({
  US: 'United States',
  GB: 'United Kingdom',
  DE: 'Germany',
  JP: 'Japan',
  FR: 'France',
  XE: 'Europe',
  XW: 'Worldwide',
  CA: 'Canada',
  AU: 'Australia',
  NL: 'Netherlands',
  SE: 'Sweden',
  IT: 'Italy',
  ES: 'Spain',
  BR: 'Brazil',
  KR: 'South Korea'
});

/** The country's name, the code itself outside the table, "Unknown" for none. */
export function countryName(code: string): string {
  if (code === '') return 'Unknown';
  return Object.hasOwn(countryNames, code) ? countryNames[code] : code;
}

/** The year a release card shows: the date's first four characters, "—" without a date. */
export function cardYear(date: string): string {
  return date === '' ? '—' : date.slice(0, 4);
}

/** Milliseconds as minutes, ":" and two-digit seconds; empty for none or 0. */
export function formatLength(ms: number | undefined): string {
  if (!ms || !Number.isFinite(ms) || ms < 0) return '';
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
