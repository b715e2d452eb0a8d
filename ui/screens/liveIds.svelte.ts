// Which items are liked or kept for later, as sets shared by every card and row on screen: one
// live query for a whole list instead of one per item. A set is followed while some component
// reads it, and forgotten when none does.
import { liveQuery } from 'dexie';
import { createSubscriber } from 'svelte/reactivity';
import { libraryDb } from '../database/db';
import { LISTEN_LATER_ID } from './playlists';

export class LiveIdSet {
  #ids: ReadonlySet<string> | undefined;
  #subscribe: () => void;

  constructor(query: () => Promise<string[]>) {
    this.#subscribe = createSubscriber((update) => {
      const subscription = liveQuery(query).subscribe({
        next: (ids) => {
          this.#ids = new Set(ids);
          update();
        },
        error: (error) => console.warn('LIVE IDS |', error)
      });
      return () => {
        subscription.unsubscribe();
        this.#ids = undefined;
      };
    });
  }

  /** Unset until the first answer. */
  has(id: string): boolean | undefined {
    this.#subscribe();
    return this.#ids?.has(id);
  }
}

const likedOfType = (type: 'album' | 'track') => async () =>
  (await libraryDb.likes.where('type').equals(type).toArray()).map((like) => like.itemId);

export const likedAlbums = new LiveIdSet(likedOfType('album'));
export const likedTracks = new LiveIdSet(likedOfType('track'));
export const listenLaterTracks = new LiveIdSet(async () =>
  (await libraryDb.playlistTracks.where('playlistId').equals(LISTEN_LATER_ID).toArray()).map((entry) => entry.trackId)
);
