import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TrackRecord } from '../../database/db';
import { listTracks } from '../album/load';
import { album, track } from '../testing/fixtures';
import type { RecordingSummary, ReleaseSummary } from './client';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
const service = vi.hoisted(() => ({
  searchReleaseGroups: vi.fn(),
  lookupReleaseGroup: vi.fn(),
  lookupRelease: vi.fn(),
  withCoverArtFlags: vi.fn(async (releases: ReleaseSummary[]) => releases.map((r) => ({ ...r, hasCoverArt: r.country === 'GB' })))
}));
vi.mock('./client', async (importOriginal) => ({ ...(await importOriginal<object>()), ...service }));
const apply = vi.hoisted(() => ({ applyMusicBrainzMatch: vi.fn() }));
vi.mock('./apply', () => apply);

import ReleaseGroupSearchPage from './ReleaseGroupSearchPage.svelte';
import ReleaseMatchPage from './ReleaseMatchPage.svelte';

const GROUP = '11111111-1111-4111-8111-111111111111';
const R1 = '22222222-2222-4222-8222-222222222221';
const R2 = '22222222-2222-4222-8222-222222222222';
const httpFailure = (status: number) => Object.assign(new Error(`HTTP ${status}`), { response: { status } });
const contentFailure = () => Object.assign(new Error('No results found on MusicBrainz.'), { category: 'content' });

const release = (id: string, country: string, date: string, status = 'Official'): ReleaseSummary => ({ id, title: '', date, country, status, barcode: '' });
const recording = (n: number, title: string, length?: number): RecordingSummary => ({
  id: `rec-${n}`,
  trackId: `trk-${n}`,
  title,
  position: n,
  diskNumber: 1,
  length
});

const tracks = (count: number): TrackRecord[] =>
  Array.from({ length: count }, (_, i) => track(`t${i + 1}`, { title: `Song ${i + 1}`, track: { no: i + 1, of: count } }));

beforeEach(() => {
  goto.mockReset();
  for (const fn of [service.searchReleaseGroups, service.lookupReleaseGroup, service.lookupRelease, apply.applyMusicBrainzMatch]) fn.mockReset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('the release group search page', () => {
  const data = { album: album('album-1', { title: 'Blue Train', albumartist: 'John Coltrane', year: 1957 }), tracks: [] };

  it('searches by title and album artist and lists the groups in order, linked to their match page', async () => {
    service.searchReleaseGroups.mockResolvedValue([
      { id: GROUP, title: 'Blue Train', primaryType: 'Album', firstReleaseDate: '1958-01-01', artistCredit: 'John Coltrane', artistCredits: [], score: 100 },
      { id: R1, title: '<b>Blue</b>', primaryType: 'Single', firstReleaseDate: '', artistCredit: 'Other', artistCredits: [], score: 42 }
    ]);
    render(ReleaseGroupSearchPage, { data });
    await screen.findByText('Release Groups');
    expect(service.searchReleaseGroups).toHaveBeenCalledWith({ artist: 'John Coltrane', album: 'Blue Train' });
    expect(screen.getByText('John Coltrane — 1957')).toBeTruthy();
    expect(screen.getByText('John Coltrane — Album (1958) — score: 100')).toBeTruthy();
    expect(screen.getByText('Other — Single — score: 42')).toBeTruthy();
    const links = screen.getAllByRole('link').map((a) => a.getAttribute('href'));
    expect(links).toEqual(['/app/album/album-1', `/app/musicbrainz/album-1/release-group/${GROUP}`, `/app/musicbrainz/album-1/release-group/${R1}`]);
    expect(screen.getByText('<b>Blue</b>')).toBeTruthy();
  });

  it.each([
    ['no release group', contentFailure(), 'No results found on MusicBrainz.', false],
    ['a busy service', httpFailure(503), 'Could not search MusicBrainz.', true],
    ['a network failure', new Error('connection refused'), 'Could not search MusicBrainz.', true]
  ])('after %s shows its error with a Back link, and Retry only when a new try may help', async (_, failure, message, retry) => {
    service.searchReleaseGroups.mockRejectedValueOnce(failure).mockResolvedValue([]);
    render(ReleaseGroupSearchPage, { data });
    const panel = await screen.findByRole('alert');
    expect(within(panel).getByText(message)).toBeTruthy();
    expect(within(panel).getByText('MusicBrainz Search')).toBeTruthy();
    expect(within(panel).getByRole('link', { name: 'Back' }).getAttribute('href')).toBe('/app/album/album-1');
    expect(!!within(panel).queryByRole('button', { name: 'Retry' })).toBe(retry);
    if (retry) {
      await fireEvent.click(within(panel).getByRole('button', { name: 'Retry' }));
      await screen.findByText('Release Groups');
      expect(screen.queryByRole('alert')).toBeNull();
    }
  });
});

describe('the release match page', () => {
  const releases = [release(R1, 'ZZ', ''), release(R2, 'GB', '2002-03-04')];
  const data = (count = 10) => ({ album: album('album-1', { year: 2002 }), tracks: listTracks(tracks(count)), releaseGroupId: GROUP });
  const group = { releaseGroup: { id: GROUP, title: 'G', primaryType: 'Album', artistCredit: 'A', artistCredits: [{ name: 'A', artist: { id: 'x' } }] }, releases };

  function serveRecordings(count: number) {
    service.lookupRelease.mockImplementation(async (id: string) => ({
      release: releases.find((r) => r.id === id),
      recordings: Array.from({ length: count }, (_, i) => recording(i + 1, `Recording ${i + 1}`, i === 0 ? 245000 : undefined))
    }));
  }

  it('chooses the release nearest the album, pairs the tracks and shows the count, cards and table', async () => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    serveRecordings(8);
    render(ReleaseMatchPage, { data: data() });
    await screen.findByText('8/10 tracks matched');
    expect(service.lookupRelease).toHaveBeenCalledWith(R2);
    expect(screen.getByText('United Kingdom 2002', { selector: '.badge' })).toBeTruthy();
    const cards = document.querySelectorAll('[data-release-id]');
    expect([...cards].map((c) => c.getAttribute('aria-pressed'))).toEqual(['false', 'true']);
    expect(within(cards[0] as HTMLElement).getByText('ZZ')).toBeTruthy();
    expect(within(cards[0] as HTMLElement).getByText('—')).toBeTruthy();
    expect(within(cards[1] as HTMLElement).getByText('Cover Art')).toBeTruthy();

    const rows = screen.getAllByRole('row').slice(1);
    expect(rows).toHaveLength(10);
    expect(rows[0].textContent).toBe('1Song 1Recording 14:05');
    expect(rows[9].textContent).toBe('10Song 10—');
    expect(rows[9].className).toContain('text-error');
    expect(rows[0].className).not.toContain('text-error');
  });

  it('confirms the match shown and opens the album page', async () => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    serveRecordings(8);
    apply.applyMusicBrainzMatch.mockResolvedValue({ albumId: 'album-1', matchedAt: 'now', tracksUpdated: 8 });
    render(ReleaseMatchPage, { data: data() });
    await screen.findByText('8/10 tracks matched');
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm Match' }));
    await expect.poll(() => goto.mock.calls).toEqual([['/app/album/album-1']]);
    const [written] = apply.applyMusicBrainzMatch.mock.calls[0];
    expect(written).toMatchObject({ albumId: 'album-1', releaseGroupId: GROUP, releaseId: R2, artistCredits: group.releaseGroup.artistCredits });
    expect(written.trackMatches.filter((m: { matched: unknown }) => m.matched)).toHaveLength(8);
  });

  it('keeps Confirm disabled while no track is paired', async () => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    serveRecordings(0);
    render(ReleaseMatchPage, { data: data(3) });
    await screen.findByText('0/3 tracks matched');
    expect((screen.getByRole('button', { name: 'Confirm Match' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the pairing of the release picked last, and confirms none while it loads', async () => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    const pending: Record<string, () => void> = {};
    service.lookupRelease.mockImplementation(
      (id: string) =>
        new Promise((resolve) => {
          pending[id] = () => resolve({ release: releases[0], recordings: [recording(1, `Of ${id.slice(-1)}`)] });
        })
    );
    render(ReleaseMatchPage, { data: data(1) });
    await expect.poll(() => Object.keys(pending)).toEqual([R2]);
    await fireEvent.click(document.querySelector(`[data-release-id="${R1}"]`)!);
    expect((screen.getByRole('button', { name: 'Confirm Match' }) as HTMLButtonElement).disabled).toBe(true);
    pending[R1]();
    await screen.findByText('Of 1');
    pending[R2]();
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText('Of 2')).toBeNull();
    expect((screen.getByRole('button', { name: 'Confirm Match' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['releases', () => service.lookupReleaseGroup.mockRejectedValueOnce(httpFailure(503)), 'Could not load releases.', 'MusicBrainz Releases'],
    ['an empty release group', () => service.lookupReleaseGroup.mockResolvedValueOnce({ ...group, releases: [] }), 'Could not load releases.', 'MusicBrainz Releases'],
    ['recordings', () => service.lookupRelease.mockRejectedValueOnce(new Error('timed out')), 'Could not load recordings.', 'MusicBrainz Recordings']
  ])('offers Retry of the whole page after a failed load of %s', async (_, fail, message, context) => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    serveRecordings(8);
    fail();
    render(ReleaseMatchPage, { data: data() });
    const panel = await screen.findByRole('alert');
    expect(within(panel).getByText(message)).toBeTruthy();
    expect(within(panel).getByText(context)).toBeTruthy();
    await fireEvent.click(within(panel).getByRole('button', { name: 'Retry' }));
    await screen.findByText('8/10 tracks matched');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps "Applying..." after a failed confirmation until Retry, and Dismiss clears the error', async () => {
    service.lookupReleaseGroup.mockResolvedValue(group);
    serveRecordings(8);
    apply.applyMusicBrainzMatch.mockRejectedValueOnce(new Error('disk full')).mockResolvedValue({});
    render(ReleaseMatchPage, { data: data() });
    await screen.findByText('8/10 tracks matched');
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm Match' }));
    const panel = await screen.findByRole('alert');
    expect(within(panel).getByText('Could not apply the match.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Applying...' }) as HTMLButtonElement).disabled).toBe(true);
    expect(goto).not.toHaveBeenCalled();
    await fireEvent.click(within(panel).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Applying...' })).toBeTruthy();
  });
});
