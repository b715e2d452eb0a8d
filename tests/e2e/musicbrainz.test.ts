// MusicBrainz matching and album covers in the real web view, against a stand-in for both services
// on loopback over HTTPS, trusted through a certificate authority made for this run only.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAudio, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { contrastOf } from './contrast';
import { makeHome, runInPage, startApp, waitForPage, type App } from './harness';
import { makeAuthority, startStandIn, type Authority, type Logged, type StandIn } from './musicbrainzStandIn';
import { isDisabled, openRoute, press, shootScreen, waitForText } from './screens';
import { withSources } from './sourcesPage';

const GROUP = '5b11f4ce-a62d-471e-81fc-a69a8278c7da';
const OTHER_GROUP = '6c22a5df-b73e-482f-92ad-b7ab9389d8eb';
const ARTIST = '8e66ea2b-b57b-47d9-8df0-df4630aeb8e5';
const RELEASE_US = '1f0a7d21-9c1c-4d2e-9a6c-2b5c3f1a0001';
const RELEASE_GB = '1f0a7d21-9c1c-4d2e-9a6c-2b5c3f1a0002';
const RELEASE_JP = '1f0a7d21-9c1c-4d2e-9a6c-2b5c3f1a0003';
const LIBRARY = 'filesystem-mb';
const TITLE = '12" Mixes';
const shots = !!process.env.ZELVIC_SCREENSHOTS;

const credit = [{ name: 'The Band', joinphrase: '', artist: { id: ARTIST, name: 'The Band' } }];
const track = (n: number, title: string, ms: number) => ({
  id: `7a000000-0000-4000-8000-00000000000${n}`,
  position: n,
  number: String(n),
  title,
  length: ms,
  recording: { id: `9b000000-0000-4000-8000-00000000000${n}`, title, length: ms }
});
const catalogue = (picture: Buffer) => ({
  searches: {
    'releasegroup:"12\\" Mixes" AND artist:"The Band"': [
      { id: GROUP, score: 100, title: TITLE, 'primary-type': 'Album', 'first-release-date': '1988-04-01', 'artist-credit': credit },
      { id: OTHER_GROUP, score: 61, title: '12" Mixes <Remastered>', 'primary-type': 'Compilation', 'artist-credit': credit }
    ]
  },
  releaseGroups: {
    [GROUP]: {
      id: GROUP,
      title: TITLE,
      'primary-type': 'Album',
      'artist-credit': credit,
      releases: [
        { id: RELEASE_US, title: TITLE, status: 'Official', date: '1988-04-01', country: 'US' },
        { id: RELEASE_GB, title: TITLE, status: 'Official', date: '1989-05-01', country: 'GB' },
        { id: RELEASE_JP, title: TITLE, status: 'Promotion', date: '1989', country: 'JP' },
        ...['DE', 'FR', 'XE'].map((country, i) => ({ id: `1f0a7d21-9c1c-4d2e-9a6c-2b5c3f1a001${i}`, title: TITLE, status: 'Official', date: `199${i}`, country }))
      ]
    }
  },
  releases: {
    [RELEASE_GB]: {
      id: RELEASE_GB,
      title: TITLE,
      date: '1989-05-01',
      country: 'GB',
      status: 'Official',
      media: [{ position: 1, tracks: [track(1, 'Opening', 245000), track(2, 'second song', 198000)] }]
    }
  },
  pictures: { [RELEASE_GB]: picture, [RELEASE_US]: picture }
});

async function makeLibrary(root: string): Promise<void> {
  const folder = join(root, 'Mixes');
  mkdirSync(folder, { recursive: true });
  const tags = (title: string, n: number) => ({ title, artist: 'The Band', album_artist: 'The Band', album: TITLE, track: `${n}/3`, date: '1989' });
  await Promise.all([
    makeAudio(join(folder, '01.mp3'), { seconds: 60, codec: MP3_CBR, tags: tags('Opening', 1) }),
    makeAudio(join(folder, '02.mp3'), { seconds: 60, codec: MP3_CBR, tags: tags('Second Song', 2) }),
    makeAudio(join(folder, '03.mp3'), { seconds: 60, codec: MP3_CBR, tags: tags('Hidden Track', 9) })
  ]);
}

function makePicture(path: string): Buffer {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=250x250', '-frames:v', '1', path]);
  return readFileSync(path);
}

/** Points the page at the stand-in; under automation only. */
async function useStandIn(app: App, standIn: StandIn): Promise<void> {
  await runInPage(
    app.browser,
    `async () => {
      for (let i = 0; i < 200 && !window.__zelvicMusicBrainz; i++) await new Promise((r) => setTimeout(r, 50));
      const { settings } = await window.__zelvicMusicBrainz();
      settings.configureMusicBrainzServices(${JSON.stringify({ musicBrainzUrl: standIn.musicBrainzUrl, coverArtArchiveUrl: standIn.coverArtArchiveUrl })});
      return true;
    }`
  );
}

type Row = Record<string, unknown>;
const readAlbum = (app: App, albumId: string) => withSources<Row>(app.browser, `async (s, d) => d.db.libraryDb.albums.get(${JSON.stringify(albumId)})`);
const readTracks = (app: App, albumId: string) =>
  withSources<Row[]>(app.browser, `async (s, d) => d.queries.getAlbumTracks({ albumId: ${JSON.stringify(albumId)} })`);

/** The cover's state; a picture or placeholder counts once it has faded in. */
async function coverState(app: App, scope: string): Promise<string | null> {
  return app.browser.execute((scope: string) => {
    const box = document.querySelector(`${scope} [data-album-cover]`);
    const state = box?.getAttribute('data-cover-state') ?? null;
    const img = box?.querySelector('img');
    const shown = !!img && getComputedStyle(img).opacity === '1';
    return (state === 'picture' || state === 'placeholder') && !shown ? 'fading in' : state;
  }, scope);
}

async function waitForCover(app: App, scope: string, state: string): Promise<void> {
  await app.browser.waitUntil(async () => (await coverState(app, scope)) === state, {
    timeout: 30000,
    interval: 100,
    timeoutMsg: `the cover in ${scope} never became ${state} (it is ${await coverState(app, scope)})`
  });
}

const musicBrainzRequests = (log: Logged[]) => log.filter((l) => l.service === 'musicbrainz');
const archiveRequests = (log: Logged[]) => log.filter((l) => l.service === 'archive');

describe('MusicBrainz matching and covers in the real web view', () => {
  let authority: Authority;
  let standIn: StandIn;
  let app: App;
  let home: string;
  let media: string;
  let albumId = '';
  const env: Record<string, string> = {};

  async function start(): Promise<void> {
    app = await startApp({ home, env });
    await waitForPage(app.browser);
    await useStandIn(app, standIn);
  }

  beforeAll(async () => {
    authority = makeAuthority();
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-mb-'));
    await makeLibrary(media);
    standIn = await startStandIn(authority, catalogue(makePicture(join(media, 'picture.png'))));
    home = makeHome();
    const alsa = join(home, 'alsa.conf');
    writeFileSync(alsa, `pcm.!default { type file slave { pcm { type null } } file "${join(home, 'audio.raw')}" format "raw" }\n`);
    Object.assign(env, { ZELVIC_TEST_CA_FILE: authority.caFile, ALSA_CONFIG_PATH: alsa });
    await start();
    albumId = await withSources<string>(
      app.browser,
      `async (s, d) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(media)} });
        s.libraries.addLibrary({ libraryId: ${JSON.stringify(LIBRARY)}, type: 'filesystem', rootPath: ${JSON.stringify(media)}, friendlyName: 'Mixes', enabled: true });
        await s.import.runImport({ libraryId: ${JSON.stringify(LIBRARY)} });
        const albums = await d.db.libraryDb.albums.toArray();
        return albums.find((a) => a.title === ${JSON.stringify(TITLE)}).albumId;
      }`
    );
  }, 180000);

  afterAll(async () => {
    await app?.stop();
    await standIn?.close();
    authority?.remove();
    rmSync(media, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });

  it('trusts the run’s own authority only: a certificate of another one is refused', async () => {
    const stranger = makeAuthority('Stranger');
    const other = await startStandIn(stranger, { searches: {}, releaseGroups: {}, releases: {}, pictures: {} });
    try {
      const outcome = await runInPage<string>(
        app.browser,
        `async () => {
          const { http } = await window.__zelvicShell();
          const ok = await http.httpGet(${JSON.stringify(`${standIn.musicBrainzUrl}/ws/2/release-group?fmt=json`)}).then(() => 'ok', (e) => e.message);
          const refused = await http.httpGet(${JSON.stringify(`${other.musicBrainzUrl}/ws/2/release-group?fmt=json`)}).then(() => 'ok', (e) => e.message);
          return ok + ' / ' + refused;
        }`
      );
      expect(outcome).toMatch(/^ok \/ .*tls handshake failed/);
    } finally {
      await other.close();
      stranger.remove();
    }
  });

  it('matches the album through both pages, writes the ids and shows the new cover', async () => {
    await openRoute(app.browser, `/app/album/${encodeURIComponent(albumId)}`);
    // Without a release id there is nothing to ask the archive for.
    await waitForCover(app, 'main', 'placeholder');
    await app.browser.waitUntil(async () => typeof (await readAlbum(app, albumId)).coverCheckedAt === 'string', { timeout: 10000 });
    standIn.resetCounts();

    await openRoute(app.browser, `/app/musicbrainz/${encodeURIComponent(albumId)}`);
    await waitForText(app.browser, 'Release Groups');
    const searched = await waitForText(app.browser, '12" Mixes <Remastered>');
    expect(searched).toContain('The Band — Album (1988) — score: 100');
    expect(searched).toContain('The Band — Compilation — score: 61');
    if (shots) await shootScreen(app.browser, 'musicbrainz-search');

    await app.browser.execute((href: string) => document.querySelector<HTMLAnchorElement>(`a[href$="${href}"]`)!.click(), `/release-group/${GROUP}`);
    const matchPage = await waitForText(app.browser, '2/3 tracks matched');
    expect(matchPage).toContain('United Kingdom 1989');
    expect(matchPage).toMatch(/United States\s+1988/);
    expect(matchPage).toMatch(/Japan\s+1989\s+12" Mixes\s+Promotion/);
    expect(await app.browser.execute(() => document.querySelectorAll('[data-release-id] .badge-primary').length)).toBe(2);
    expect(await app.browser.execute(() => [...document.querySelectorAll('tbody tr')].map((r) => (r as HTMLElement).innerText.split('\t').map((c) => c.trim())))).toEqual([
      ['1', 'Opening', 'Opening', '4:05'],
      ['2', 'Second Song', 'second song', '3:18'],
      ['3', 'Hidden Track', '—', '']
    ]);
    if (shots) await shootScreen(app.browser, 'musicbrainz-release');

    const service = musicBrainzRequests(standIn.log);
    expect(service.map((l) => l.target)).toEqual([
      '/ws/2/release-group?fmt=json&query=releasegroup%3A%2212%5C%22+Mixes%22+AND+artist%3A%22The+Band%22&limit=10&offset=0',
      `/ws/2/release-group/${GROUP}?fmt=json&inc=artist-credits%2Breleases`,
      `/ws/2/release/${RELEASE_GB}?fmt=json&inc=artist-credits%2Brecordings%2Brelease-groups`
    ]);
    for (const l of standIn.log) expect(l.headers['user-agent']).toBe('Zelvic/0.8 ( https://zelvic.music )');
    for (const l of service) expect(l.headers.accept).toBe('application/json');
    for (let i = 1; i < service.length; i++) expect(service[i].start - service[i - 1].start).toBeGreaterThanOrEqual(1000);
    const listings = [RELEASE_US, RELEASE_GB, RELEASE_JP, ...[0, 1, 2].map((i) => `1f0a7d21-9c1c-4d2e-9a6c-2b5c3f1a001${i}`)];
    expect(archiveRequests(standIn.log).map((l) => l.target).sort()).toEqual(listings.map((id) => `/release/${id}`).sort());
    expect(standIn.mostConcurrentArchiveRequests()).toBeLessThanOrEqual(4);
    standIn.resetCounts();

    const before = await readTracks(app, albumId);
    await press(app.browser, 'Confirm Match');
    await app.browser.waitUntil(async () => (await app.browser.execute(() => location.pathname)) === `/app/album/${albumId}`, { timeout: 10000 });
    await waitForCover(app, 'main', 'picture');

    const album = await readAlbum(app, albumId);
    expect(album).toMatchObject({
      albumId,
      musicbrainz_releasegroupid: GROUP,
      musicbrainz_albumid: RELEASE_GB,
      musicbrainz_albumartistid: [ARTIST],
      musicbrainz: { status: 'matched', source: 'api', matchedAt: expect.any(String) },
      covers: [`${albumId}-cover.png`]
    });
    const tracks = await readTracks(app, albumId);
    expect(tracks.map((t) => [t.title, t.musicbrainz_recordingid ?? null, t.musicbrainz_albumid ?? null])).toEqual([
      ['Opening', '9b000000-0000-4000-8000-000000000001', RELEASE_GB],
      ['Second Song', '9b000000-0000-4000-8000-000000000002', RELEASE_GB],
      ['Hidden Track', null, null]
    ]);
    expect(tracks.map((t) => t.trackId)).toEqual(before.map((t) => t.trackId));
    expect(archiveRequests(standIn.log).map((l) => l.target)).toEqual([
      `/release/${RELEASE_GB}`,
      `/release/${RELEASE_GB}/1-250.png`,
      `/files/${RELEASE_GB}-250.png`
    ]);
    expect(readFileSync(join(app.dataDir, 'covers', `${albumId}-cover.png`))).toEqual(readFileSync(join(media, 'picture.png')));
    if (shots) await shootScreen(app.browser, 'album-with-cover');
  }, 120000);

  it('shows the stored cover on cards and the player page, and after a restart without a request', async () => {
    standIn.resetCounts();
    // The artist page shows the album as a card.
    const { artistId } = await readAlbum(app, albumId);
    await openRoute(app.browser, `/app/artist/${encodeURIComponent(String(artistId))}`);
    await waitForCover(app, `[data-album-card="${albumId}"]`, 'picture');
    if (shots) await shootScreen(app.browser, 'artist-with-cover');

    await openRoute(app.browser, `/app/album/${encodeURIComponent(albumId)}`);
    await waitForCover(app, 'main', 'picture');
    await app.browser.waitUntil(async () => !(await isDisabled(app.browser, 'Play')), { timeout: 15000, timeoutMsg: 'Play never enabled' });
    await press(app.browser, 'Play');
    await app.browser.waitUntil(async () => app.browser.execute(() => !!document.querySelector('[data-mini-player]')), { timeout: 15000 });
    await openRoute(app.browser, '/app/player');
    await waitForCover(app, '[data-player-page]', 'picture');
    if (shots) await shootScreen(app.browser, 'player-with-cover');

    await app.stop();
    await start();
    await openRoute(app.browser, `/app/album/${encodeURIComponent(albumId)}`);
    await waitForCover(app, 'main', 'picture');
    expect(archiveRequests(standIn.log)).toEqual([]);
  }, 120000);

  it('asks again after a busy archive, but not for seven days after it found nothing', async () => {
    const add = (id: string, release: string) =>
      withSources(
        app.browser,
        `async (s, d) => d.db.libraryDb.albums.put({ albumId: ${JSON.stringify(id)}, title: ${JSON.stringify(id)}, albumartist: 'The Band', libraryId: ${JSON.stringify(LIBRARY)}, musicbrainz_albumid: ${JSON.stringify(release)}, musicbrainz: { status: 'matched', source: 'api', matchedAt: null } })`
      );
    await add('album-busy', RELEASE_US);
    await add('album-bare', RELEASE_JP);
    standIn.resetCounts();
    standIn.fault('archive', `/release/${RELEASE_US}`, { kind: 'status', status: 503 });

    const show = async (id: string, state: string) => {
      await openRoute(app.browser, `/app/album/${id}`);
      await waitForCover(app, 'main', state);
      await openRoute(app.browser, '/app/settings');
    };
    await show('album-busy', 'placeholder');
    expect((await readAlbum(app, 'album-busy')).coverCheckedAt).toBeUndefined();
    await show('album-busy', 'picture');

    await show('album-bare', 'placeholder');
    await app.browser.waitUntil(async () => typeof (await readAlbum(app, 'album-bare')).coverCheckedAt === 'string', { timeout: 10000 });
    await show('album-bare', 'placeholder');

    expect(archiveRequests(standIn.log).filter((l) => l.target.startsWith('/release/') && !l.target.includes('.png')).map((l) => [l.target, l.fault ?? null])).toEqual([
      [`/release/${RELEASE_US}`, 'status'],
      [`/release/${RELEASE_US}`, null],
      [`/release/${RELEASE_JP}`, null]
    ]);
  }, 120000);

  it('tells when MusicBrainz knows no such album, offering the way back but no Retry', async () => {
    await openRoute(app.browser, '/app/album/album-bare');
    await waitForCover(app, 'main', 'placeholder');
    if (shots) await shootScreen(app.browser, 'album-placeholder');
    await openRoute(app.browser, '/app/musicbrainz/album-bare');
    await waitForText(app.browser, 'No results found on MusicBrainz.');
    expect(await app.browser.execute(() => [...document.querySelectorAll('[data-error-panel] .btn')].map((b) => (b as HTMLElement).innerText))).toEqual(['Back']);
    // The panel's own colour shows through a plain button: its text must stay readable on it.
    for (const theme of ['light', 'dark']) {
      const [back] = await contrastOf(app.browser, '[data-error-panel] .btn', theme);
      expect(back.ratio, `Back in the ${theme} theme`).toBeGreaterThanOrEqual(4.5);
    }
    if (shots) await shootScreen(app.browser, 'musicbrainz-no-results');
  }, 60000);

  it.each([
    ['a 503 answered again after its Retry-After', { kind: 'status', status: 503, headers: { 'Retry-After': '2' } } as const, 'Release Groups', 2],
    ['a 400', { kind: 'status', status: 400 } as const, 'Could not search MusicBrainz.', 1],
    ['a reset connection', { kind: 'reset' } as const, 'Could not search MusicBrainz.', 1]
  ])('searches through %s', async (_, fault, shown, requests) => {
    await openRoute(app.browser, '/app/settings');
    standIn.resetCounts();
    // A dead kept-alive connection is tried again on a new one by the HTTP client itself.
    standIn.dropConnections();
    standIn.fault('musicbrainz', '/ws/2/release-group?', fault);
    await openRoute(app.browser, `/app/musicbrainz/${encodeURIComponent(albumId)}`);
    await waitForText(app.browser, shown);
    const service = musicBrainzRequests(standIn.log);
    expect(service).toHaveLength(requests);
    if (requests === 2) expect(service[1].start - service[0].start).toBeGreaterThanOrEqual(2000);
  }, 60000);

  it('shows the errors with Retry while the services stall, and writes nothing', async () => {
    await openRoute(app.browser, '/app/settings');
    const before = await readAlbum(app, albumId);
    standIn.stall(true);
    try {
      await openRoute(app.browser, `/app/musicbrainz/${encodeURIComponent(albumId)}`);
      await waitForText(app.browser, 'Could not search MusicBrainz.', 60000);
      if (shots) await shootScreen(app.browser, 'musicbrainz-search-error');
      await openRoute(app.browser, `/app/musicbrainz/${encodeURIComponent(albumId)}/release-group/${GROUP}`);
      const page = await waitForText(app.browser, 'Could not load releases.', 60000);
      expect(page).toContain('Loading releases…');
      if (shots) await shootScreen(app.browser, 'musicbrainz-release-error');
    } finally {
      standIn.stall(false);
    }
    await press(app.browser, 'Retry');
    await waitForText(app.browser, '2/3 tracks matched');
    expect(await readAlbum(app, albumId)).toEqual(before);
    expect(existsSync(join(app.dataDir, 'covers', `${albumId}-cover.png`))).toBe(true);
  }, 180000);
});
