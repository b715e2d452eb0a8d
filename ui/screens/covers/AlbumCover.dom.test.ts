import 'fake-indexeddb/auto';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type AlbumRecord } from '../../database/db';
import { album, clearDb } from '../testing/fixtures';

const files = vi.hoisted(() => ({
  getCoverUrl: vi.fn(async (name: string) => `blob:cover/${name}`),
  releaseCoverUrl: vi.fn()
}));
vi.mock('../../shell/appData', () => files);
const download = vi.hoisted(() => ({ downloadCover: vi.fn<(album: AlbumRecord) => Promise<AlbumRecord>>() }));
vi.mock('./downloadCover', async (importOriginal) => ({ ...(await importOriginal<object>()), ...download }));

import AlbumCover from './AlbumCover.svelte';

const RELEASE = '22222222-2222-4222-8222-222222222222';
const daysAgo = (days: number) => new Date(Date.now() - days * 86_400_000).toISOString();
const failure = (status: number) => Object.assign(new Error(`HTTP ${status}`), { response: { status } });

function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { value: online, configurable: true });
}

async function place(fields: Partial<AlbumRecord>) {
  const row = album('album-1', { musicbrainz_albumid: RELEASE, ...fields });
  await db.albums.put(row);
  return { row, ...render(AlbumCover, { album: row }) };
}

const checkedAt = async () => (await db.albums.get('album-1'))?.coverCheckedAt;
const coverState = (container: HTMLElement) => container.querySelector('[data-album-cover]')?.getAttribute('data-cover-state');

beforeEach(async () => {
  await clearDb();
  setOnline(true);
  files.getCoverUrl.mockClear();
  files.getCoverUrl.mockImplementation(async (name: string) => `blob:cover/${name}`);
  files.releaseCoverUrl.mockClear();
  download.downloadCover.mockReset();
  download.downloadCover.mockImplementation(async (a) => ({ ...a, covers: [`${a.albumId}-cover.jpg`] }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(cleanup);

describe('AlbumCover', () => {
  it.each([true, false])('draws a stored cover without any request (online: %s)', async (online) => {
    setOnline(online);
    await place({ covers: ['album-1-cover.png'] });
    expect(((await screen.findByAltText('Album Cover')) as HTMLImageElement).src).toBe('blob:cover/album-1-cover.png');
    expect(download.downloadCover).not.toHaveBeenCalled();
  });

  it('tries a download when the stored file cannot be read, and draws what it got', async () => {
    files.getCoverUrl.mockRejectedValueOnce(new Error('No such file'));
    await place({ covers: ['album-1-cover.png'] });
    expect(((await screen.findByAltText('Album Cover')) as HTMLImageElement).src).toBe('blob:cover/album-1-cover.jpg');
    expect(download.downloadCover).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['offline', false, undefined],
    ['checked six days ago', true, daysAgo(6)]
  ])('draws the placeholder and writes nothing when %s', async (_, online, coverCheckedAt) => {
    setOnline(online);
    const { container } = await place({ coverCheckedAt });
    await screen.findByAltText('Missing');
    expect(coverState(container)).toBe('placeholder');
    expect(download.downloadCover).not.toHaveBeenCalled();
    expect(await checkedAt()).toBe(coverCheckedAt);
  });

  // Shown as a skeleton first, a fresh page of cards is styled and laid out twice in one frame.
  it.each([
    ['offline', false, undefined],
    ['checked six days ago', true, daysAgo(6)]
  ])('is the placeholder from its first drawing, without a skeleton, when %s', (_, online, coverCheckedAt) => {
    setOnline(online);
    const { container } = render(AlbumCover, { album: album('album-1', { musicbrainz_albumid: RELEASE, coverCheckedAt }) });
    expect(coverState(container)).toBe('placeholder');
    expect(container.querySelector('.skeleton')).toBeNull();
  });

  it('tries again eight days after a lookup found nothing', async () => {
    await place({ coverCheckedAt: daysAgo(8) });
    await screen.findByAltText('Album Cover');
    expect(download.downloadCover).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no release id', async (a: AlbumRecord) => ({ ...a, covers: [] })],
    ['a release the archive does not know', async () => Promise.reject(failure(404))],
    ['a listing without a thumbnail', async () => Promise.reject(Object.assign(new Error('Missing thumbnail in MB response.'), { category: 'content' }))]
  ])('holds the next lookup back after %s', async (_, outcome) => {
    download.downloadCover.mockImplementation(outcome);
    await place({});
    await screen.findByAltText('Missing');
    await expect.poll(checkedAt).toEqual(expect.any(String));
    expect(Date.now() - Date.parse((await checkedAt())!)).toBeLessThan(60_000);
  });

  it.each([
    ['a busy archive', failure(503)],
    ['a network failure', new Error('error sending request: connection refused')]
  ])('tries again at the next showing after %s', async (_, error) => {
    download.downloadCover.mockRejectedValueOnce(error);
    await place({});
    await screen.findByAltText('Missing');
    expect(await checkedAt()).toBeUndefined();
    cleanup();
    render(AlbumCover, { album: (await db.albums.get('album-1'))! });
    await screen.findByAltText('Album Cover');
    expect(download.downloadCover).toHaveBeenCalledTimes(2);
  });

  it('shows a spinner while the download runs', async () => {
    let finish!: () => void;
    download.downloadCover.mockImplementation((a) => new Promise((r) => (finish = () => r({ ...a, covers: ['album-1-cover.jpg'] }))));
    const { container } = await place({});
    await screen.findByText('Downloading...');
    expect(container.querySelector('.skeleton')).not.toBeNull();
    finish();
    await screen.findByAltText('Album Cover');
    expect(screen.queryByText('Downloading...')).toBeNull();
  });

  it('does not draw the picture of an album it showed before', async () => {
    let finish!: () => void;
    download.downloadCover.mockImplementationOnce((a) => new Promise((r) => (finish = () => r({ ...a, covers: ['album-1-cover.jpg'] }))));
    const { rerender } = await place({});
    await screen.findByText('Downloading...');
    await rerender({ album: album('album-2', { covers: ['album-2-cover.png'] }) });
    await screen.findByAltText('Album Cover');
    finish();
    await expect.poll(() => files.releaseCoverUrl.mock.calls.flat()).toContain('blob:cover/album-1-cover.jpg');
    expect((screen.getByAltText('Album Cover') as HTMLImageElement).src).toBe('blob:cover/album-2-cover.png');
  });

  it('gives its address back when it goes', async () => {
    const { unmount } = await place({ covers: ['album-1-cover.png'] });
    await screen.findByAltText('Album Cover');
    unmount();
    expect(files.releaseCoverUrl).toHaveBeenCalledWith('blob:cover/album-1-cover.png');
  });
});
