// Playlists and their entries; the one playlist of this edition is "Listen Later". Every change
// of entries runs in one read-write transaction, so positions stay 0, 1, 2... without gaps.
import { libraryDb, maxKey, minKey, type LibraryDb, type PlaylistRecord, type PlaylistTrackRecord, type TrackRecord } from '../database/db';

export const LISTEN_LATER_ID = 'listen-later';
export const LISTEN_LATER_NAME = 'Listen Later';

export interface PlaylistEntryKey {
  playlistId: string;
  trackId: string;
}

function now(): string {
  return new Date().toISOString();
}

function entriesOf(db: LibraryDb, playlistId: string) {
  return db.playlistTracks.where('[playlistId+position]').between([playlistId, minKey], [playlistId, maxKey], true, true);
}

function entriesOfPair(db: LibraryDb, { playlistId, trackId }: PlaylistEntryKey) {
  return db.playlistTracks.where('[playlistId+trackId]').equals([playlistId, trackId]);
}

export async function touchPlaylist(playlistId: string, db: LibraryDb = libraryDb): Promise<void> {
  await db.playlists.update(playlistId, { updatedAt: now() });
}

/** The playlist's entries in position order. */
export function getPlaylistTracks(playlistId: string, db: LibraryDb = libraryDb): Promise<PlaylistTrackRecord[]> {
  return entriesOf(db, playlistId).toArray();
}

/** Appends the track unless it is in the playlist already (then nothing changes, not even `updatedAt`). */
export function addTrackToPlaylist(key: PlaylistEntryKey, db: LibraryDb = libraryDb): Promise<void> {
  return db.transaction('rw', db.playlists, db.playlistTracks, async () => {
    if ((await entriesOfPair(db, key).count()) > 0) return;
    const position = await db.playlistTracks.where('playlistId').equals(key.playlistId).count();
    await db.playlistTracks.add({ playlistId: key.playlistId, trackId: key.trackId, position, addedAt: now() });
    await touchPlaylist(key.playlistId, db);
  });
}

/**
 * Removes the track and moves the entries after it one place up. A failed rewrite fails the
 * transaction, so the playlist stays as it was.
 */
export function removeTrackFromPlaylist(key: PlaylistEntryKey, db: LibraryDb = libraryDb): Promise<void> {
  return db.transaction('rw', db.playlists, db.playlistTracks, async () => {
    const removed = await entriesOfPair(db, key).first();
    if (!removed) return;
    await entriesOfPair(db, key).delete();
    const after = await db.playlistTracks
      .where('[playlistId+position]')
      .between([key.playlistId, removed.position + 1], [key.playlistId, maxKey], true, true)
      .toArray();
    if (after.length > 0) {
      try {
        await db.playlistTracks.bulkPut(after.map((entry) => ({ ...entry, position: entry.position - 1 })));
      } catch (error) {
        const failures = (error as { failures?: unknown[] }).failures ?? [error];
        console.info('REMOVE TRACK FROM PLAYLIST FAILED |', failures);
        throw error;
      }
    }
    await touchPlaylist(key.playlistId, db);
  });
}

/** The "listen-later" row, created on first use. */
export function ensureListenLater(db: LibraryDb = libraryDb): Promise<PlaylistRecord> {
  return db.transaction('rw', db.playlists, async () => {
    const existing = await db.playlists.get(LISTEN_LATER_ID);
    if (existing) return existing;
    const createdAt = now();
    const row: PlaylistRecord = { id: LISTEN_LATER_ID, name: LISTEN_LATER_NAME, createdAt, updatedAt: createdAt };
    await db.playlists.add(row);
    return row;
  });
}

export async function addToListenLater(trackId: string, db: LibraryDb = libraryDb): Promise<void> {
  await ensureListenLater(db);
  await addTrackToPlaylist({ playlistId: LISTEN_LATER_ID, trackId }, db);
}

export async function isInListenLater(trackId: string, db: LibraryDb = libraryDb): Promise<boolean> {
  return (await entriesOfPair(db, { playlistId: LISTEN_LATER_ID, trackId }).count()) > 0;
}

export function removeFromListenLater(trackId: string, db: LibraryDb = libraryDb): Promise<void> {
  return removeTrackFromPlaylist({ playlistId: LISTEN_LATER_ID, trackId }, db);
}

/** The listen-later tracks in playlist order, each with its place as `index`; deleted tracks left out. */
export async function listListenLaterTracks(db: LibraryDb = libraryDb): Promise<(TrackRecord & { index: number })[]> {
  const entries = await getPlaylistTracks(LISTEN_LATER_ID, db);
  const tracks = await db.tracks.bulkGet(entries.map((entry) => entry.trackId));
  return tracks.filter((track): track is TrackRecord => track !== undefined).map((track, index) => ({ ...track, index }));
}
