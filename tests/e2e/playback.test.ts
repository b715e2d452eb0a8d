// Playback in the real web view on this computer's player, with ALSA's default device made a
// file: a queue of a FLAC, an MP3 and an M4A track plays with gapless junctions; Previous, Next,
// a seek and a volume change reach the written samples; after a restart, Play resumes the track
// that was current.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAudio, MP3_CBR } from '../../ui/sources/testing/fixtures';
import { invokeInPage, makeHome, startApp, waitForPage, type App } from './harness';
import { openRoute as navigate, shootScreen } from './screens';
import {
  FRAME,
  RATE,
  fileSink,
  find,
  matches,
  readSamples,
  referenceDecode,
  samplesWritten,
  sourceOffset,
  until,
  withPlayback
} from './playbackPage';

const AAC_M4A = ['-c:a', 'aac', '-b:a', '128k'];
const SECOND = RATE * FRAME;

interface PlayerView {
  currentTrack: number;
  playing: boolean;
  length: number;
  volume: number;
  duration?: number;
}

const view = (browser: WebdriverIO.Browser) =>
  withPlayback<PlayerView>(
    browser,
    `async (p) => {
      const s = p.player.playerStore;
      return { currentTrack: s.state.currentTrack, playing: s.isPlaying(), length: s.queue.length, volume: s.state.volume, duration: s.currentEntry()?.duration };
    }`
  );

async function press(browser: WebdriverIO.Browser, label: string): Promise<void> {
  const button = await browser.$(`[data-mini-player] button[aria-label="${label}"]`);
  await button.waitForEnabled({ timeout: 10000 });
  await button.click();
}

/**
 * Where a seek landed: the output from `after` on is the source played on from some point; walk
 * back from the end while the samples still continue the source, and answer that source point.
 */
function landing(out: Float32Array, ref: Float32Array, after: number): { at: number; source: number } {
  const end = out.length - 4096 - (out.length % FRAME);
  const sourceAtEnd = sourceOffset(out, end, ref);
  expect(sourceAtEnd).toBeGreaterThan(0);
  const continues = (at: number) => sourceAtEnd - (end - at) >= 0 && matches(out, at, ref, sourceAtEnd - (end - at), 64);
  let lo = after - (after % FRAME);
  let hi = end;
  while (hi - lo > FRAME) {
    const mid = lo + Math.floor((hi - lo) / 2 / FRAME) * FRAME;
    if (continues(mid)) hi = mid;
    else lo = mid;
  }
  return { at: hi, source: sourceAtEnd - (end - hi) };
}

/** The least-squares gain of `out` against `ref` over a stretch, and how far it strays. */
function gainOver(out: Float32Array, at: number, ref: Float32Array, from: number, count: number): { gain: number; residual: number } {
  let dot = 0;
  let energy = 0;
  for (let i = 0; i < count; i++) {
    dot += out[at + i] * ref[from + i];
    energy += ref[from + i] * ref[from + i];
  }
  const gain = dot / energy;
  let residual = 0;
  for (let i = 0; i < count; i++) residual = Math.max(residual, Math.abs(out[at + i] - gain * ref[from + i]));
  return { gain, residual };
}

describe('a queue on this computer\'s player', () => {
  let app: App | undefined;
  let home: string;
  let media: string;
  const refs: Float32Array[] = [];
  const files: string[] = [];
  let first: { config: string; output: string };
  // Where the first test stopped reading: what the second plays comes after it.
  let phaseOneEnd = 0;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'zelvic-e2e-play-'));
    const tags = (n: number, title: string) => ({ title, artist: 'Noise Band', album_artist: 'Noise Band', album: 'Three Formats', track: `${n}/3` });
    files.push(join(media, '01.flac'), join(media, '02.mp3'), join(media, '03.m4a'));
    await Promise.all([
      makeAudio(files[0], { seconds: 3, noise: true, tags: tags(1, 'Lossless opening') }),
      makeAudio(files[1], { seconds: 6, noise: true, codec: MP3_CBR, tags: tags(2, 'Middle in MP3') }),
      makeAudio(files[2], { seconds: 20, noise: true, codec: AAC_M4A, tags: tags(3, 'Long AAC <closing>') })
    ]);
    refs.push(...files.map(referenceDecode));
    home = makeHome();
    first = fileSink(home, 'first');
    app = await startApp({ home, env: { ALSA_CONFIG_PATH: first.config } });
    await waitForPage(app.browser);
    const imported = await withPlayback<number>(
      app.browser,
      `async (p, s, d) => {
        await s.scan.allowFolder({ path: ${JSON.stringify(media)} });
        s.libraries.addLibrary({ libraryId: 'filesystem-play', type: 'filesystem', rootPath: ${JSON.stringify(media)}, friendlyName: 'Media', enabled: true, pathAvailable: true });
        await s.import.runImport({ libraryId: 'filesystem-play' });
        return (await d.queries.getAllTracks()).length;
      }`
    );
    expect(imported).toBe(3);
  }, 180000);

  afterAll(async () => {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(media, { recursive: true, force: true });
  });

  it('plays the album with sample-exact junctions while the poll follows the advance', async () => {
    const browser = app!.browser;
    await withPlayback(
      browser,
      `async (p, s, d) => {
        const [track] = await d.queries.getAllTracks();
        await p.player.playerStore.playNow(await d.queries.getAlbumTracks({ albumId: track.albumId }));
      }`
    );
    await until(async () => (await view(browser)).currentTrack === 1);
    await until(async () => (await view(browser)).currentTrack === 2);
    await until(() => samplesWritten(first.output) > (3 + 6 + 1) * SECOND);
    const out = readSamples(first.output);
    const start = find(out, refs[0]);
    expect(start).toBeGreaterThanOrEqual(0);
    expect(matches(out, start, refs[0], 0, refs[0].length)).toBe(true);
    // Not one sample lost or added where a track gives way to the next.
    expect(matches(out, start + refs[0].length, refs[1], 0, refs[1].length)).toBe(true);
    expect(matches(out, start + refs[0].length + refs[1].length, refs[2], 0, SECOND / 2)).toBe(true);
    phaseOneEnd = out.length;
    const state = await view(browser);
    expect(state).toMatchObject({ currentTrack: 2, playing: true, length: 3 });

    await navigate(browser, '/app/queue');
    await until(async () => (await browser.$$('[data-track-id]')).length === 3);
    const current = await browser.execute(() => [...document.querySelectorAll('[data-track-id].border-primary')].map((row) => row.getAttribute('data-track-id')));
    expect(current).toHaveLength(1);
    const ids = await withPlayback<string[]>(browser, `async (p) => p.player.playerStore.queue.map((e) => e.trackId)`);
    expect(current[0]).toBe(ids[2]);
    await shootScreen(browser, 'playback-queue-full');
  });

  it('Previous, Next, a seek and a volume change reach the device', async () => {
    const browser = app!.browser;
    const mark = samplesWritten(first.output);
    await press(browser, 'Previous track');
    await until(async () => (await view(browser)).currentTrack === 1);
    await until(() => samplesWritten(first.output) > mark + SECOND);
    const previousAt = find(readSamples(first.output), refs[1], 0, phaseOneEnd);
    expect(previousAt).toBeGreaterThan(phaseOneEnd);

    await press(browser, 'Next track');
    await until(async () => (await view(browser)).currentTrack === 2);
    await until(() => samplesWritten(first.output) > previousAt + 2 * SECOND);
    const nextAt = find(readSamples(first.output), refs[2], 0, previousAt);
    expect(nextAt).toBeGreaterThan(previousAt);

    // A click in the middle of the mini player's bar seeks to half the track.
    const before = samplesWritten(first.output);
    const { duration } = await view(browser);
    const bars = await browser.$$('[data-mini-player] [role="slider"]');
    let clicked = false;
    for (const bar of bars) {
      if (!clicked && (await bar.isDisplayed())) {
        await bar.click();
        clicked = true;
      }
    }
    expect(clicked).toBe(true);
    await until(() => samplesWritten(first.output) > before + 2 * SECOND);
    const seek = landing(readSamples(first.output), refs[2], before);
    expect(Math.abs(seek.source / SECOND - duration! / 2)).toBeLessThan(0.15);

    const change = await withPlayback<{ before: number; after: number }>(
      browser,
      `async (p) => {
        const change = await p.player.playerStore.changeVolume(-30);
        p.player.playerStore.setPlayerVolume(change.after);
        return change;
      }`
    );
    expect(change).toEqual({ before: 100, after: 70 });
    const changedAt = samplesWritten(first.output);
    await until(() => samplesWritten(first.output) > changedAt + 2 * SECOND);
    const out = readSamples(first.output);
    const sourceOf = (at: number) => seek.source + (at - seek.at);
    const full = gainOver(out, seek.at, refs[2], seek.source, SECOND / 4);
    const tailAt = out.length - SECOND / 2 - (out.length % FRAME);
    const lowered = gainOver(out, tailAt, refs[2], sourceOf(tailAt), SECOND / 4);
    expect(full.gain).toBeCloseTo(1, 4);
    expect(lowered.gain).toBeLessThan(0.9);
    expect(lowered.gain).toBeGreaterThan(0.05);
    expect(lowered.residual).toBeLessThan(1e-4);
    expect((await invokeInPage<{ volume: number }>(browser, 'get_volume')).ok).toBe(true);
    await until(async () => (await view(browser)).volume === 70);

    await navigate(browser, '/app/player');
    // A title from the tags, markup and all, stands as text.
    await until(async () => (await browser.execute(() => document.querySelector<HTMLElement>('[data-current-title]')?.innerText)) === 'Long AAC <closing>');
    await shootScreen(browser, 'playback-player-full');

    // With history on, the track that plays is recorded; the skipped ones are gone again.
    await navigate(browser, '/app/history');
    await until(async () => (await browser.$$('[data-track-id]')).length > 0);
    const listed = await browser.execute(() => [...document.querySelectorAll('[data-track-id]')].map((row) => row.getAttribute('data-track-id')));
    const queued = await withPlayback<string[]>(browser, `async (p) => p.player.playerStore.queue.map((e) => e.trackId)`);
    expect(listed[0]).toBe(queued[2]);
    await shootScreen(browser, 'playback-history-full');
    await navigate(browser, '/app/queue');
  });

  it('after a restart mid-queue, Play resumes the track that was current', async () => {
    // The mini player bar stores the player state every 5 s.
    await until(async () => {
      const stored = await app!.browser.execute(() => localStorage.getItem('player'));
      return stored !== null && JSON.parse(stored).currentTrack === 2;
    }, 15000);
    await app!.stop();
    app = undefined;
    const second = fileSink(home, 'second');
    app = await startApp({ home, env: { ALSA_CONFIG_PATH: second.config } });
    const browser = app.browser;
    await waitForPage(browser);
    await navigate(browser, '/app/queue');
    expect(await view(browser)).toMatchObject({ currentTrack: 2, playing: false, length: 3 });
    const empty = await invokeInPage<{ tracks: unknown[] }>(browser, 'get_playlist');
    expect(empty).toEqual({ ok: true, value: { tracks: [] } });

    await press(browser, 'Play');
    await until(() => samplesWritten(second.output) > SECOND);
    const out = readSamples(second.output);
    const resumed = find(out, refs[2]);
    expect(resumed).toBeGreaterThanOrEqual(0);
    expect(out.subarray(0, resumed).every((v) => v === 0)).toBe(true);
    const current = await invokeInPage<{ index: number }>(browser, 'get_current_track');
    expect(current.ok && current.value.index).toBe(2);
    await until(async () => (await view(browser)).playing);

    // Previous works at once too: the native list holds the whole queue again.
    const mark = samplesWritten(second.output);
    await press(browser, 'Previous track');
    await until(async () => (await view(browser)).currentTrack === 1);
    await until(() => samplesWritten(second.output) > mark + SECOND);
    expect(find(readSamples(second.output), refs[1], 0, mark)).toBeGreaterThan(mark);
  });
});

describe('the playback pages without a queue', () => {
  let app: App;

  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
  }, 120000);
  afterAll(async () => app?.stop());

  it.each([
    ['/app/queue', 'Playlist is empty.'],
    ['/app/history', 'No listening history yet.'],
    ['/app/debug/audio-amplify', 'Changes apply on next track load']
  ])('%s says "%s"', async (path, text) => {
    await navigate(app.browser, path);
    await app.browser.waitUntil(async () => (await app.browser.execute(() => document.body.innerText)).includes(text), { timeout: 10000 });
    const name = path.split('/').at(-1)!;
    await shootScreen(app.browser, `playback-${name}-empty`);
  });

  it('the player page shows its controls with nothing to play', async () => {
    await navigate(app.browser, '/app/player');
    const play = await app.browser.$('button[aria-label="Play"]');
    await play.waitForExist({ timeout: 10000 });
    expect(await (await app.browser.$('button[aria-label="Next track"]')).isEnabled()).toBe(false);
    await shootScreen(app.browser, 'playback-player-empty');
  });
});
