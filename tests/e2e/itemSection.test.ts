// The list section's endless scroll in the real web view: a category of 100 albums loads page
// after page while its end is within 200 px of the visible part of the frame's scrolling area
// (not of the window, which that area clips), and stops once the end is farther.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startApp, waitForPage, type App } from './harness';
import { openRoute, press, shootScreen } from './screens';
import { withSources } from './sourcesPage';

const ALBUMS = 100;

/** How far the section's end marker lies below the visible part of the frame's scroller, and the albums that show. */
const measure = `async () => {
  const main = document.querySelector('main');
  const marker = document.querySelector('[data-testid="load-more"]');
  const albums = [...new Set([...document.querySelectorAll('main a[href^="/app/album/"]')].map((a) => a.getAttribute('href')))];
  if (!main || !marker) return { albums, below: null };
  const below = marker.getBoundingClientRect().top - main.getBoundingClientRect().bottom;
  return { albums, below };
}`;

describe('endless scroll of a list section in the real web view', () => {
  let app: App;

  beforeAll(async () => {
    app = await startApp();
    await waitForPage(app.browser);
    await withSources(
      app.browser,
      `async (s, d) => {
        const albums = Array.from({ length: ${ALBUMS} }, (_, i) => ({
          albumId: 'album-' + String(i).padStart(3, '0'), title: 'Album ' + i, albumartist: 'Artist ' + (i % 7), artistId: 'artist-' + (i % 7),
          mainReleaseType: 'album', tracks: 10, libraryId: 'none', updateDate: new Date(2024, 0, 1 + i).toISOString()
        }));
        await d.db.libraryDb.albums.bulkPut(albums);
        return true;
      }`
    );
  }, 120000);
  afterAll(async () => {
    await app?.stop();
  });

  it.each([1280, 440])('at %i px fills the scroller, then loads a page each time its end comes within 200 px', async (width) => {
    await app.browser.setWindowSize(width, 900);
    await openRoute(app.browser, '/app/settings');
    await openRoute(app.browser, '/app/browse/lps');
    // The albums shown so far: the list keeps only the cards near the view.
    const shown = new Set<string>();
    const seen = async () => {
      const { albums, below } = (await app.browser.execute(`return (${measure})()`)) as { albums: string[]; below: number | null };
      for (const album of albums) shown.add(album);
      return { cards: shown.size, below, albums };
    };
    // Pages come until the marker lies farther than 200 px below what shows.
    await app.browser.waitUntil(async () => {
      const { cards, below } = await seen();
      return cards === ALBUMS || (below !== null && below > 200);
    }, { timeout: 20000, interval: 100, timeoutMsg: 'the first pages never filled the scroller' });
    const first = await seen();
    expect(first.cards % 20).toBe(0);
    expect(first.cards).toBeLessThan(ALBUMS);
    if (width === 1280) await shootScreen(app.browser, 'category-grid');

    // Scrolled until the end lies 100 px below what shows: within reach, so the next page comes.
    let cards = first.cards;
    while (cards < ALBUMS) {
      await app.browser.execute(() => {
        const main = document.querySelector('main')!;
        const marker = document.querySelector('[data-testid="load-more"]')!;
        const end = marker.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
        main.scrollTop = end - main.clientHeight - 100;
      });
      await app.browser.waitUntil(async () => (await seen()).cards > cards, { timeout: 10000, interval: 50, timeoutMsg: `no page after ${cards} albums` });
      cards = (await seen()).cards;
    }
    expect(cards).toBe(ALBUMS);
    // At the end the cards far above the view are not drawn; back at the top the same ones show again.
    await app.browser.execute(() => document.querySelector('main')!.scrollTo({ top: 1e6, behavior: 'instant' }));
    await app.browser.waitUntil(async () => (await seen()).albums.length < ALBUMS, { timeout: 10000, interval: 50, timeoutMsg: 'every card stayed drawn' });
    await app.browser.execute(() => document.querySelector('main')!.scrollTo({ top: 0, behavior: 'instant' }));
    await app.browser.waitUntil(async () => (await seen()).albums.slice(0, first.albums.length).join() === first.albums.join(), {
      timeout: 10000,
      interval: 50,
      timeoutMsg: 'the top of the list came back with other albums'
    });
    if (width === 1280) await shootScreen(app.browser, 'category-grid-back-at-top');
  });

  // The focus as "<card> <button label>" or "<card> link <href>".
  const focusAt = `() => {
    const el = document.activeElement;
    const card = el?.closest('[data-album-card]')?.getAttribute('data-album-card') ?? '-';
    return card + ' ' + (el?.tagName === 'BUTTON' ? el.getAttribute('aria-label') : 'link ' + el?.getAttribute('href'));
  }`;

  it.each([
    ['a category, whose cards name their artist', '/app/browse/lps', true],
    ["an artist's page, whose cards do not", '/app/artist/artist-0', false]
  ])("on %s Tab and Shift+Tab walk a card's buttons with the pointer elsewhere, and they work on their first click", async (_, route, withArtist) => {
    await app.browser.setWindowSize(1280, 900);
    await openRoute(app.browser, '/app/settings');
    await openRoute(app.browser, route);
    await app.browser.waitUntil(async () => app.browser.execute(() => document.querySelectorAll('main [data-album-card]').length >= 3), {
      timeout: 10000,
      timeoutMsg: 'no cards'
    });
    await app.browser.action('pointer').move({ x: 1, y: 1 }).perform();
    const [first, second, third] = await app.browser.execute(() => [...document.querySelectorAll('main [data-album-card]')].slice(0, 3).map((c) => c.getAttribute('data-album-card')!));
    const artist = await app.browser.execute((id: string) => document.querySelector(`main [data-album-card="${id}"] a[href^="/app/artist/"]`)?.getAttribute('href') ?? '', first);
    const walk = async (keys: string[], steps: number) => {
      const seen: string[] = [];
      for (let i = 0; i < steps; i++) {
        await app.browser.keys(keys);
        seen.push((await app.browser.execute(`return (${focusAt})()`)) as string);
      }
      return seen;
    };
    await app.browser.execute((id: string) => document.querySelector<HTMLElement>(`main [data-album-card="${id}"] a`)!.focus(), first);
    const buttons = ['Play album', 'Enqueue album', 'Like'].map((label) => `${first} ${label}`);
    const between = withArtist ? [`${first} link ${artist}`] : [];
    expect(await walk(['Tab'], 4 + between.length)).toEqual([...buttons, ...between, `${second} link /app/album/${second}`]);
    await shootScreen(app.browser, withArtist ? 'category-card-focused' : 'artist-card-focused');
    await app.browser.execute((id: string) => document.querySelector<HTMLElement>(`main [data-album-card="${id}"] a`)!.focus(), second);
    expect(await walk(['Shift', 'Tab'], 4 + between.length)).toEqual([...between, ...[...buttons].reverse(), `${first} link /app/album/${first}`]);

    // A card never pointed at before: its heart likes on the first click.
    await app.browser.$(`main [data-album-card="${third}"] a`).moveTo();
    await press(app.browser, 'Like', `[data-album-card="${third}"]`);
    await app.browser.waitUntil(async () => app.browser.execute((id: string) => !!document.querySelector(`main [data-album-card="${id}"] button[aria-label="Unlike"]`), third), {
      timeout: 5000,
      timeoutMsg: 'the first click on the heart did not like the album'
    });
    await press(app.browser, 'Unlike', `[data-album-card="${third}"]`);
  });
});
