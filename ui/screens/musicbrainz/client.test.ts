import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Init = RequestInit & { connectTimeout?: number };
const pluginFetch = vi.hoisted(() => vi.fn<(url: string, init: Init) => Promise<Response>>());
vi.mock('../../platform/http', () => ({ fetch: pluginFetch }));

import {
  categoryOf,
  fetchCoverImage,
  getErrorCategory,
  isMusicBrainzId,
  lookupRelease,
  lookupReleaseGroup,
  releaseGroupPage,
  retryDelay,
  searchReleaseGroups,
  toRecordings,
  toReleaseGroupSummary,
  withCoverArtFlags
} from './client';
import { configureMusicBrainzServices } from './settings';

const MB = 'https://mb.test';
const CAA = 'https://caa.test';
const ID = '0a1b2c3d-0000-4000-8000-00000000000a';
const ID2 = '0a1b2c3d-0000-4000-8000-00000000000b';

const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });

interface Sent {
  url: string;
  at: number;
  headers: Record<string, string>;
  connectTimeout?: number;
}
let sent: Sent[] = [];

function serve(answer: (url: string, count: number) => Response | Promise<Response>) {
  pluginFetch.mockImplementation(async (url, init) => {
    sent.push({ url, at: Date.now(), headers: Object.fromEntries(init.headers as [string, string][]), connectTimeout: init.connectTimeout });
    return answer(url, sent.length);
  });
}

beforeEach(() => {
  sent = [];
  pluginFetch.mockReset();
  configureMusicBrainzServices({ musicBrainzUrl: MB, coverArtArchiveUrl: CAA, productUrl: 'https://product.test' });
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => vi.useRealTimers());

/** Lets the queue's timers run until the promise settles. */
async function settle<T>(promise: Promise<T>): Promise<T> {
  promise.catch(() => {});
  await vi.runAllTimersAsync();
  return promise;
}

describe('the search request', () => {
  it.each([
    [{ album: 'Blue Train', artist: 'John Coltrane' }, 'query=releasegroup%3A%22Blue+Train%22+AND+artist%3A%22John+Coltrane%22'],
    [{ album: 'Blue Train' }, 'query=releasegroup%3A%22Blue+Train%22'],
    [{ album: '12" Mixes', artist: 'A\\B' }, 'query=releasegroup%3A%2212%5C%22+Mixes%22+AND+artist%3A%22A%5C%5CB%22'],
    [{ album: 'Rock + Roll' }, 'query=releasegroup%3A%22Rock+%2B+Roll%22']
  ])('%j asks for %s', async (terms, query) => {
    serve(() => json({ 'release-groups': [{ id: ID, title: 'T' }] }));
    await settle(searchReleaseGroups(terms));
    expect(sent[0].url).toBe(`${MB}/ws/2/release-group?fmt=json&${query}&limit=10&offset=0`);
  });

  it('names the program, asks for JSON and limits the connect time to 2 s', async () => {
    serve(() => json({ 'release-groups': [{ id: ID }] }));
    await settle(searchReleaseGroups({ album: 'A' }));
    expect(sent[0].headers).toMatchObject({ 'User-Agent': 'Zelvic/0.8 ( https://product.test )', Accept: 'application/json' });
    expect(sent[0].connectTimeout).toBe(2000);
  });

  it('reads the summaries, the credit text joined with its phrases', async () => {
    const group = {
      id: ID,
      title: 'Watermelon',
      'primary-type': 'Album',
      score: 100,
      'artist-credit': [
        { name: 'Simon', joinphrase: ' & ', artist: { id: ID2, name: 'Paul Simon' } },
        { artist: { name: 'Garfunkel' } }
      ]
    };
    serve(() => json({ 'release-groups': [group, 'junk'] }));
    const [summary, ...rest] = await settle(searchReleaseGroups({ album: 'Watermelon' }));
    expect(rest).toEqual([]);
    expect(summary).toEqual({
      id: ID,
      title: 'Watermelon',
      primaryType: 'Album',
      firstReleaseDate: '',
      artistCredit: 'Simon & Garfunkel',
      artistCredits: group['artist-credit'],
      score: 100
    });
  });

  it.each([
    ['an empty list', { 'release-groups': [] }],
    ['no list', { count: 0 }]
  ])('fails as content for %s', async (_, body) => {
    serve(() => json(body));
    await expect(settle(searchReleaseGroups({ album: 'A' }))).rejects.toMatchObject({
      message: 'No results found on MusicBrainz.',
      category: 'content'
    });
  });

  it('fails with a retryable category when the answer is not JSON', async () => {
    serve(() => new Response('<html>busy</html>', { headers: { 'content-type': 'text/html' } }));
    const failure = await settle(searchReleaseGroups({ album: 'A' })).catch((e) => e);
    expect(categoryOf(failure)).toBe('server');
  });
});

describe('the lookups', () => {
  it('ask for the release group with credits and releases, and the release with its recordings', async () => {
    serve((url) =>
      url.includes('/release-group/')
        ? json({ id: ID, title: 'G', releases: [{ id: ID2, date: '2001', country: 'GB', status: 'Official' }] })
        : json({ id: ID2, title: 'R', media: [] })
    );
    const group = await settle(lookupReleaseGroup(ID));
    const release = await settle(lookupRelease(ID2.toUpperCase()));
    expect(sent.map((s) => s.url)).toEqual([
      `${MB}/ws/2/release-group/${ID}?fmt=json&inc=artist-credits%2Breleases`,
      `${MB}/ws/2/release/${ID2}?fmt=json&inc=artist-credits%2Brecordings%2Brelease-groups`
    ]);
    expect(group.releases).toEqual([{ id: ID2, title: '', date: '2001', country: 'GB', status: 'Official', barcode: '' }]);
    expect(release.release.title).toBe('R');
  });

  it.each(['', 'abc', `${ID}/../x`, `${ID}?inc=x`, '../release/x'])('sends nothing for the id %j', async (id) => {
    serve(() => json({}));
    await expect(settle(lookupReleaseGroup(id))).rejects.toMatchObject({ category: 'content' });
    await expect(settle(lookupRelease(id))).rejects.toMatchObject({ category: 'content' });
    expect(sent).toEqual([]);
  });

  it('reads recordings per medium in order, falling back to the track where the recording lacks a field', () => {
    const media = [
      { position: 1, tracks: [{ id: 't1', position: 1, number: '1', length: 1000, recording: { id: 'r1', title: 'One', length: 245000 } }] },
      { position: 2 },
      { position: 2, tracks: [{ id: 't2', number: 'A2', title: 'Track title', length: 5000, recording: { id: 'r2' } }] }
    ];
    expect(toRecordings(media)).toEqual([
      { id: 'r1', trackId: 't1', title: 'One', position: 1, diskNumber: 1, length: 245000 },
      { id: 'r2', trackId: 't2', title: 'Track title', position: 'A2', diskNumber: 2, length: 5000 }
    ]);
  });
});

describe('pacing of the web service', () => {
  it('starts requests at least a second apart, in the order asked', async () => {
    serve(() => json({ 'release-groups': [{ id: ID }] }));
    const all = Promise.all([1, 2, 3].map((n) => searchReleaseGroups({ album: `A${n}` })));
    await settle(all);
    expect(sent.map((s) => s.url.match(/A\d/)![0])).toEqual(['A1', 'A2', 'A3']);
    for (let i = 1; i < sent.length; i++) expect(sent[i].at - sent[i - 1].at).toBeGreaterThanOrEqual(1000);
  });

  it('counts the second from the end of a slow answer, so the service never sees two closer', async () => {
    serve(async () => {
      await new Promise((r) => setTimeout(r, 700));
      return json({ 'release-groups': [{ id: ID }] });
    });
    await settle(Promise.all([searchReleaseGroups({ album: 'A' }), searchReleaseGroups({ album: 'B' })]));
    expect(sent[1].at - (sent[0].at + 700)).toBeGreaterThanOrEqual(1000);
  });

  it('keeps the spacing after a failed request', async () => {
    serve((_, n) => (n === 1 ? json({}, 400) : json({ 'release-groups': [{ id: ID }] })));
    const first = searchReleaseGroups({ album: 'A' });
    const second = searchReleaseGroups({ album: 'B' });
    await expect(settle(first)).rejects.toMatchObject({ message: 'HTTP 400' });
    await settle(second);
    expect(sent[1].at - sent[0].at).toBeGreaterThanOrEqual(1000);
  });

  it.each([
    ['3', 3000],
    ['60', 10_000],
    [undefined, 1000]
  ])('asks again once after a 503 with Retry-After %s, %i ms later', async (retryAfter, wait) => {
    serve((_, n) => (n === 1 ? json({}, 503, retryAfter ? { 'Retry-After': retryAfter } : {}) : json({ 'release-groups': [{ id: ID }] })));
    await settle(searchReleaseGroups({ album: 'A' }));
    expect(sent).toHaveLength(2);
    expect(sent[1].at - sent[0].at).toBeGreaterThanOrEqual(wait);
    expect(sent[1].at - sent[0].at).toBeLessThan(wait + 1000);
  });

  it('gives up after a second 503 as a server failure', async () => {
    serve(() => json({}, 503, { 'Retry-After': '1' }));
    const failure = await settle(searchReleaseGroups({ album: 'A' })).catch((e) => e);
    expect(sent).toHaveLength(2);
    expect(categoryOf(failure)).toBe('server');
  });

  it('reads Retry-After as seconds or as a date, capped at 10 s', () => {
    const now = Date.parse('2026-01-01T00:00:00Z');
    expect(retryDelay('2', now)).toBe(2000);
    expect(retryDelay('Thu, 01 Jan 2026 00:00:05 GMT', now)).toBe(5000);
    expect(retryDelay('Thu, 01 Jan 2026 01:00:00 GMT', now)).toBe(10_000);
    expect(retryDelay('soon', now)).toBe(0);
  });
});

describe('the Cover Art Archive', () => {
  it('is asked at most four at a time, with the program named', async () => {
    let open = 0;
    let most = 0;
    serve(async () => {
      most = Math.max(most, ++open);
      await new Promise((r) => setTimeout(r, 100));
      open--;
      return json({ images: [] });
    });
    const releases = Array.from({ length: 9 }, (_, i) => ({
      id: `0a1b2c3d-0000-4000-8000-${String(i).padStart(12, '0')}`,
      title: '',
      date: '',
      country: '',
      status: '',
      barcode: ''
    }));
    const flagged = await settle(withCoverArtFlags(releases));
    expect(flagged.every((r) => r.hasCoverArt)).toBe(true);
    expect(sent).toHaveLength(9);
    expect(most).toBe(4);
    expect(sent[0]).toMatchObject({ url: `${CAA}/release/${releases[0].id}`, headers: { 'User-Agent': 'Zelvic/0.8 ( https://product.test )' } });
  });

  it('flags releases the archive does not know, and those with a bad id, without cover art', async () => {
    serve(() => json({ error: 'not found' }, 404));
    const flagged = await settle(
      withCoverArtFlags([
        { id: ID, title: '', date: '', country: '', status: '', barcode: '' },
        { id: 'nope', title: '', date: '', country: '', status: '', barcode: '' }
      ])
    );
    expect(flagged.map((r) => r.hasCoverArt)).toEqual([false, false]);
    expect(sent).toHaveLength(1);
  });

  it('fetches pictures over https only', async () => {
    serve(() => new Response(new Uint8Array([1])));
    await settle(fetchCoverImage('http://img.test/a-250.jpg?from=http://x'));
    expect(sent[0].url).toBe('https://img.test/a-250.jpg?from=https://x');
  });
});

describe('error categories and ids', () => {
  it.each([
    [{ response: { status: 404 } }, 'client'],
    [{ response: { status: 499 } }, 'client'],
    [{ response: { status: 500 } }, 'server'],
    [{ response: { status: 503 } }, 'server'],
    [new Error('connection refused'), 'network'],
    [null, 'network']
  ])('%j is %s', (error, category) => {
    expect(getErrorCategory(error)).toBe(category);
  });

  it('prefers the error’s own category', () => {
    expect(categoryOf(Object.assign(new Error('x'), { category: 'content', response: { status: 500 } }))).toBe('content');
  });

  it.each([
    [ID, true],
    [ID.toUpperCase(), true],
    [`${ID}x`, false],
    ['0a1b2c3d00004000800000000000000a', false],
    [42, false]
  ])('%j is an id: %s', (value, ok) => {
    expect(isMusicBrainzId(value)).toBe(ok);
  });

  it('links to a release group page only for an id of the right form, over https', () => {
    expect(releaseGroupPage(ID)).toBe(`${MB}/release-group/${ID}`);
    expect(releaseGroupPage('javascript:alert(1)')).toBeUndefined();
    configureMusicBrainzServices({ musicBrainzUrl: 'http://mb.test' });
    expect(releaseGroupPage(ID)).toBeUndefined();
  });

  it('reads odd shapes without failing', () => {
    expect(toReleaseGroupSummary({ id: 5, title: null, 'artist-credit': 'x' })).toMatchObject({ id: '5', title: '', artistCredit: '', artistCredits: [] });
  });
});
