// What the screens hand to the player. A play that fails (no track of it can be reached) leaves
// the queue as it was and shows one alert instead of failing the page.
import type { Song } from '../playback/playerStore.svelte';
import { playerStore } from '../playback/playerStore.svelte';
import { getAlbumTracks } from '../database/queries';
import { withErrorReport } from '../shell/errors';

const reported = <A extends unknown[], R>(context: string, operation: (...args: A) => Promise<R>) =>
  withErrorReport(operation, { context, level: 'warning' });

export const playTracks = reported('Play', (tracks: Song[]) => playerStore.playNow(tracks));
export const enqueueTracks = reported('Enqueue', (tracks: Song[]) => playerStore.enqueue(tracks, { clear: false, play: false }));
export const playAlbum = reported('Play album', async (albumId: string) => playerStore.playNow(await getAlbumTracks({ albumId })));
export const enqueueAlbum = reported('Enqueue album', async (albumId: string) => playerStore.enqueue(await getAlbumTracks({ albumId })));
