import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const pluginFetch = vi.hoisted(() => vi.fn<(url: string, init: RequestInit) => Promise<Response>>());
vi.mock('../../platform/http', () => ({ fetch: pluginFetch }));
const storeCover = vi.hoisted(() => vi.fn(async ({ filename }: { filename: string }) => ({ filePath: `covers/${filename}` })));
vi.mock('../../shell/appData', () => ({ storeCover }));

import { libraryDb as db } from '../../database/db';
import { configureMusicBrainzServices } from '../musicbrainz/settings';
import { album } from '../testing/fixtures';
import { downloadCover, isContentOutcome, mayLookUpCover, pictureExtension } from './downloadCover';

const RELEASE = '22222222-2222-4222-8222-222222222222';
const OTHER = '55555555-5555-4555-8555-555555555555';
const CAA = 'https://caa.test';
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0, 0];
const WEBP = [0x52, 0x49, 0x46, 0x46, 1, 0, 0, 0, 0x57, 0x45, 0x42, 0x50];

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const listing = (thumbnails: Record<string, string>) => json({ images: [{ types: ['Back'], thumbnails }, { types: ['Front'], thumbnails: { 250: 'https://img.test/front' } }] });

let urls: string[] = [];
function serve(routes: Record<string, () => Response>) {
  pluginFetch.mockImplementation(async (url) => {
    urls.push(url);
    const route = routes[url];
    return route ? route() : json({}, 404);
  });
}

beforeEach(async () => {
  urls = [];
  pluginFetch.mockReset();
  storeCover.mockClear();
  configureMusicBrainzServices({ coverArtArchiveUrl: CAA });
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

async function stored(fields = {}) {
  const row = album('album-1', { musicbrainz_albumid: RELEASE, ...fields });
  await db.albums.put(row);
  return row;
}

describe('downloadCover', () => {
  it.each([
    ['a "250" thumbnail served as PNG', { 250: 'https://img.test/b-250', small: 'https://img.test/b-small' }, 'https://img.test/b-250', PNG, 'image/png', 'png'],
    ['only a "small" thumbnail', { small: 'https://img.test/b-small' }, 'https://img.test/b-small', JPEG, 'image/jpeg', 'jpg'],
    ['JPEG bytes called GIF', { 250: 'https://img.test/g' }, 'https://img.test/g', JPEG, 'image/gif', 'jpg'],
    ['WebP bytes called text', { 250: 'http://img.test/w' }, 'https://img.test/w', WEBP, 'text/plain', 'webp']
  ])('stores %s under the extension of its bytes', async (_, thumbnails, fetched, bytes, type, extension) => {
    const row = await stored();
    serve({
      [`${CAA}/release/${RELEASE}`]: () => listing(thumbnails),
      [fetched]: () => new Response(new Uint8Array(bytes), { headers: { 'content-type': type } })
    });
    const result = await downloadCover(row);
    const filename = `album-1-cover.${extension}`;
    expect(result.covers).toEqual([filename]);
    expect(urls).toEqual([`${CAA}/release/${RELEASE}`, fetched]);
    expect(storeCover).toHaveBeenCalledWith({ filename, data: new Uint8Array(bytes) });
    expect((await db.albums.get('album-1'))?.covers).toEqual([filename]);
  });

  it('answers no cover and asks nothing without a release id of the right form', async () => {
    for (const id of [undefined, '', '../../etc/passwd']) {
      const row = await stored({ musicbrainz_albumid: id });
      expect((await downloadCover(row)).covers).toEqual([]);
    }
    expect(urls).toEqual([]);
    expect((await db.albums.get('album-1'))?.covers).toBeUndefined();
  });

  it.each([
    ['a listing without pictures', () => json({ images: [] }), undefined, true],
    ['a first picture without thumbnails', () => json({ images: [{ thumbnails: { 500: 'https://img.test/x' } }] }), 'Missing thumbnail in MB response.', true],
    ['a thumbnail that is no web address', () => listing({ 250: 'file:///etc/passwd' }), 'Missing thumbnail in MB response.', true],
    ['a release the archive does not know', () => json({}, 404), 'HTTP 404', true],
    ['a busy archive', () => json({}, 503), 'HTTP 503', false],
    ['an archive asking to slow down', () => json({}, 429), 'HTTP 429', false]
  ])('fails for %s', async (_, answer, message, content) => {
    const row = await stored();
    serve({ [`${CAA}/release/${RELEASE}`]: answer });
    const failure = await downloadCover(row).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    if (message) expect(failure.message).toBe(message);
    expect(isContentOutcome(failure)).toBe(content);
    expect(storeCover).not.toHaveBeenCalled();
  });

  it('refuses bytes that are no picture and bodies over 10 MiB, storing nothing', async () => {
    const row = await stored();
    const big = new Uint8Array(10 * 1024 * 1024 + 1);
    big.set(PNG);
    for (const body of [new TextEncoder().encode('<html>error</html>'), big]) {
      serve({
        [`${CAA}/release/${RELEASE}`]: () => listing({ 250: 'https://img.test/x' }),
        'https://img.test/x': () => new Response(body, { headers: { 'content-type': 'image/png' } })
      });
      await expect(downloadCover(row)).rejects.toThrow();
    }
    expect(storeCover).not.toHaveBeenCalled();
  });

  it('does not store a picture of a release the album no longer has', async () => {
    const row = await stored();
    serve({
      [`${CAA}/release/${RELEASE}`]: () => listing({ 250: 'https://img.test/x' }),
      'https://img.test/x': () => {
        void db.albums.update('album-1', { musicbrainz_albumid: OTHER });
        return new Response(new Uint8Array(PNG));
      }
    });
    const failure = await downloadCover(row).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(isContentOutcome(failure)).toBe(false);
    expect(storeCover).not.toHaveBeenCalled();
    expect((await db.albums.get('album-1'))?.covers).toBeUndefined();
  });
});

describe('when a cover may be looked up', () => {
  const now = new Date('2026-03-20T12:00:00Z');
  it.each([
    ['never checked', undefined, true, true],
    ['cleared by a match', null, true, true],
    ['checked six days ago', '2026-03-14T12:00:00Z', true, false],
    ['checked eight days ago', '2026-03-12T12:00:00Z', true, true],
    ['checked at an unreadable time', 'soon', true, true],
    ['offline, never checked', undefined, false, false]
  ])('%s: %s', (_, coverCheckedAt, online, may) => {
    expect(mayLookUpCover({ coverCheckedAt }, { online, now })).toBe(may);
  });

  it('tells pictures by their first bytes', () => {
    expect([PNG, JPEG, WEBP, [0x47, 0x49, 0x46, 0x38], []].map((b) => pictureExtension(new Uint8Array(b)))).toEqual(['png', 'jpg', 'webp', undefined, undefined]);
  });
});
