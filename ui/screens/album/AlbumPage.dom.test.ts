import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type AlbumRecord, type TrackRecord } from '../../database/db';
import { playerStore } from '../../playback/playerStore.svelte';
import { connectivity } from '../../shell/connectivity';
import { updateFeature } from '../../shell/features';
import { syncFolder } from '../../sources/import';
import { album, clearDb, track, useLibraries } from '../testing/fixtures';
import AlbumPage from './AlbumPage.svelte';
import { listTracks } from './load';

// The real store over the fake native player.
vi.mock('../../playback/playerStore.svelte', async (importOriginal) => {
  const module = await importOriginal<typeof import('../../playback/playerStore.svelte')>();
  const { createStoreRig } = await import('../../playback/testing/storeRig');
  return { ...module, playerStore: createStoreRig(module.createPlayerStore).store };
});


vi.mock('../../sources/import', () => ({ syncFolder: vi.fn() }));

beforeEach(async () => {
  await clearDb();
  useLibraries();
  connectivity.override = undefined;
  updateFeature('musicbrainz', { enabled: true });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.mocked(syncFolder).mockReset();
});

async function open(fields: Partial<AlbumRecord> = {}, tracks = [track('t1'), track('t2', { track: { no: 2, of: 2 } })]) {
  const row = album('album-1', fields);
  await db.albums.put(row);
  await db.tracks.bulkPut(tracks);
  return render(AlbumPage, { data: { album: row, tracks: listTracks(tracks) } });
}

const button = (name: string) => within(screen.getByRole('toolbar', { name: 'Album actions' })).getByRole('button', { name });

describe('album page actions', () => {
  it.each([
    ['a reachable album', { libraryId: 'up' }, false, false, true, false],
    ['a downloaded album of an unreachable media server', { libraryId: 'down' }, true, false, true, true],
    ['the same while the app is offline', { libraryId: 'down' }, true, true, true, false],
    ['an album neither reachable nor downloaded', { libraryId: 'down' }, false, false, false, true]
  ])('%s', async (_label, fields, downloaded, offline, canPlay, offlineLink) => {
    if (downloaded) await db.downloads.add({ itemId: 'album-1', type: 'album', offlineAt: '' });
    if (offline) connectivity.override = 'offline';
    await open(fields);
    if (canPlay) await expect.poll(() => button('Play').hasAttribute('disabled')).toBe(false);
    expect(button('Play').hasAttribute('disabled')).toBe(!canPlay);
    expect(button('Enqueue').hasAttribute('disabled')).toBe(!canPlay);
    expect(screen.queryByText('Library is offline') !== null).toBe(offlineLink);
  });

  it('Play replaces the queue with the listed tracks; Enqueue appends them', async () => {
    await playerStore.playNow([track('other')]);
    await open();
    await fireEvent.click(button('Play'));
    await expect.poll(() => playerStore.queue.map((e) => e.trackId)).toEqual(['t1', 't2']);
    await fireEvent.click(button('Enqueue'));
    await expect.poll(() => playerStore.queue.map((e) => e.trackId)).toEqual(['t1', 't2', 't1', 't2']);
  });

  it.each([
    ['a folder library', 'up', false],
    ['a media server', 'down', true],
    ['no library', undefined, true]
  ])('the offline toggle for %s: %s', async (_label, libraryId, shown) => {
    await open({ libraryId });
    expect(screen.queryByRole('button', { name: 'Toggle Offline' }) !== null).toBe(shown);
  });
});

describe('album page MusicBrainz forms', () => {
  const identified = { musicbrainz: { status: 'tagged' as const, source: 'file' as const, matchedAt: null }, musicbrainz_albumid: '3b6a1c2e-1f0a-4c6e-9d7b-2a1e5f4c3d2b' };
  const partial = { musicbrainz: { status: 'partial' as const, source: 'file' as const, matchedAt: null } };

  it('an identified album links its release page and offers reconciliation in menus', async () => {
    const { container } = await open(identified);
    expect(container.querySelector('a[href="https://musicbrainz.org/release/3b6a1c2e-1f0a-4c6e-9d7b-2a1e5f4c3d2b"]')?.textContent).toBe('MusicBrainz');
    expect(screen.getByText('Open MusicBrainz page')).toBeTruthy();
    expect(screen.getByText('Re-run reconciliation').getAttribute('href')).toBe('/app/musicbrainz/album-1');
    expect(screen.getByText('Download cover')).toBeTruthy();
    expect(screen.getByText('Reconcile').getAttribute('href')).toBe('/app/musicbrainz/album-1');
  });

  it('an album without a release id links the reconciliation page in both places', async () => {
    const { container } = await open(partial);
    expect([...container.querySelectorAll('a[href="/app/musicbrainz/album-1"]')]).toHaveLength(2);
    expect(container.querySelector('a[href^="https://musicbrainz.org"]')).toBeNull();
  });

  it('with the setting off neither form is drawn', async () => {
    updateFeature('musicbrainz', { enabled: false });
    const { container } = await open(identified);
    expect(container.querySelector('a[href*="musicbrainz"]')).toBeNull();
    expect(screen.queryByRole('button', { name: 'MusicBrainz' })).toBeNull();
  });
});

describe('album page resync', () => {
  // What the folder's full read writes, answered in the order the files were read.
  function readInFull(tracks: TrackRecord[], gate?: Promise<void>) {
    return async () => {
      await gate;
      await db.tracks.bulkPut(tracks);
      return { total: 1, album: album('album-1', { synced: 2, tracks: tracks.length }), tracks, artists: [], addedIds: {} as never, warnings: [] };
    };
  }

  it('a fast-read album shows "Syncing..." without tracks, then the album as read in full, in disc and track order', async () => {
    let finish!: () => void;
    const gate = new Promise<void>((resolve) => (finish = resolve));
    const full = [track('t3', { title: 'Third', track: { no: 3, of: 3 } }), track('t1', { title: 'First' }), track('t2', { title: 'Second', track: { no: 2, of: 3 } })];
    vi.mocked(syncFolder).mockImplementation(readInFull(full, gate));
    const { container } = await open({ synced: 1, sourceId: '/music/a', tracks: 1 }, [track('t1')]);
    expect(screen.getByText('Syncing...')).toBeTruthy();
    expect(container.querySelector('[data-track-id]')).toBeNull();
    expect(syncFolder).toHaveBeenCalledWith({ sourceId: '/music/a', libraryId: 'up', fast: false });
    finish();
    await screen.findByText('Third');
    expect(screen.queryByText('Syncing...')).toBeNull();
    expect([...container.querySelectorAll('[data-track-id]')].map((row) => row.getAttribute('data-track-id'))).toEqual(['t1', 't2', 't3']);
  });

  it('a fully read album is not read again', async () => {
    await open({ synced: 2, sourceId: '/music/a' });
    expect(syncFolder).not.toHaveBeenCalled();
  });

  it('a failed resync shows the error panel, and Retry reads again', async () => {
    vi.mocked(syncFolder).mockRejectedValueOnce(new Error('No tracks could be read for album: /music/a'));
    vi.mocked(syncFolder).mockImplementationOnce(readInFull([track('t9', { title: 'Ninth' })]));
    await open({ synced: 1, sourceId: '/music/a' }, [track('t1')]);
    await screen.findByText('No tracks could be read for album: /music/a');
    expect(screen.queryByText('Syncing...')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Ninth');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an album whose library no longer exists shows the error panel and is not read', async () => {
    await open({ synced: 1, sourceId: '/music/a', libraryId: 'deleted' });
    expect(screen.getByText('Library not found: deleted')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(syncFolder).not.toHaveBeenCalled();
    expect(button('Play').hasAttribute('disabled')).toBe(true);
  });
});

describe('album page content', () => {
  it('an album without tracks says so', async () => {
    await open({}, []);
    expect(screen.getByText('No tracks found for this album.')).toBeTruthy();
  });

  it('draws tag texts as text', async () => {
    const { container } = await open({ title: '<b>Bold</b>', albumartist: '<script>x</script>', genre: ['<em>g</em>'], label: '<u>l</u>' });
    expect(container.querySelector('b, em, u, script')).toBeNull();
    expect(container.textContent).toContain('<b>Bold</b>');
  });

  it.each([
    [{ disk: { no: 1, of: 1 } }, true, '1disc•MusicBrainz'],
    [{ disk: { no: 1, of: 1 } }, false, '1disc'],
    [{ label: 'Label', genre: ['Rock'], spotifyAlbumLink: 'https://open.spotify.example/a' }, false, 'Label•Rock•Spotify']
  ])('the extra line of %j (MusicBrainz on: %s) reads %s', async (fields, musicbrainz, text) => {
    updateFeature('musicbrainz', { enabled: musicbrainz });
    const { container } = await open(fields);
    expect(container.querySelector('h1 + p + div')?.textContent?.replace(/\s+/g, '')).toBe(text);
  });

  it.each([
    ['with its album artist', { albumartist: 'Artist', year: 1999 }, 'Artist•1999•2 tracks•0 min', 1],
    ['without an album artist tag', { albumartist: undefined, year: 1999 }, '1999•2 tracks•0 min', 0]
  ])('the byline of an album %s', async (_label, fields, text, links) => {
    const { container } = await open(fields);
    const byline = container.querySelector('h1 + p')!;
    expect(byline.textContent?.replace(/\s+/g, '')).toBe(text.replace(/\s+/g, ''));
    expect(byline.querySelectorAll('a')).toHaveLength(links);
  });

  it('shows byline, disc count and genres', async () => {
    const { container } = await open({ year: 1999, duration: 125 * 60, disk: { no: 1, of: 2 }, genre: ['Rock', 'Jazz'], label: 'Label' });
    for (const text of ['Artist', '1999', '2 tracks', '2 hr 5 min', '2 discs', 'Rock', 'Jazz', 'Label', 'ALBUM'.toLowerCase()]) {
      expect(container.textContent).toContain(text);
    }
  });
});
