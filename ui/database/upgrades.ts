// Record-level steps that bring rows of older layouts forward. The database upgrades and the
// exchange-file migration apply the same steps, so both live here.

type Row = Record<string, unknown>;

/** Offline flag of albums, first labelling: 0 and 1 were "no", 2 was "offline". */
export function mapAlbumOfflineV45(album: Row): void {
  const value = album.offline;
  album.offline = value === 2 || value === '2' ? 'offline' : 'no';
}

/** Relabels the album flags; a track's 1 became "yes" and anything false-like "no". */
export function relabelAlbumOfflineV46(album: Row): void {
  if (album.offline === 'offline') album.offline = 'yes';
  else if (album.offline === 'queued') album.offline = 'queue';
}

export function relabelTrackOfflineV46(track: Row): void {
  const value = track.offline;
  if (value === 1) track.offline = 'yes';
  else if (value === undefined || value === null || value === 0 || value === '' || value === false) track.offline = 'no';
}

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '';
}

/** `now` is taken once per step so every row of one run carries the same time. */
export function stampAlbumV47(album: Row, now: string): void {
  if (isEmpty(album.updateDate)) album.updateDate = now;
  if (album.offline === 'yes' && isEmpty(album.offlineAt)) album.offlineAt = album.updateDate;
}

/** Media-server fields became the generic source fields. */
export function moveTrackSourceV48(track: Row): void {
  if (!isEmpty(track.dlnaRef)) {
    track.sourceRef = track.dlnaRef;
    delete track.dlnaRef;
  }
  if (!isEmpty(track.dlnaTrackId)) {
    track.sourceTrackId = track.dlnaTrackId;
    delete track.dlnaTrackId;
  }
  track.sourceType = 'dlna';
}

export function defaultMusicbrainzV50(album: Row): void {
  if (album.musicbrainz === undefined || album.musicbrainz === null) {
    album.musicbrainz = { status: 'none', source: null, matchedAt: null };
  }
}

export interface OfflineDownload {
  itemId: string;
  type: 'album' | 'track';
  offlineAt: string;
}

/** The download row that replaces an album's offline flag, if it was kept offline. */
export function albumDownloadV51(album: Row, now: string): OfflineDownload | undefined {
  if (album.offline !== 'yes') return undefined;
  const at = isEmpty(album.offlineAt) ? now : String(album.offlineAt);
  return { itemId: String(album.albumId), type: 'album', offlineAt: at };
}

export function trackDownloadV51(track: Row, now: string): OfflineDownload | undefined {
  if (track.offline !== 'yes') return undefined;
  return { itemId: String(track.trackId), type: 'track', offlineAt: now };
}
