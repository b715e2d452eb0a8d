import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db, type TrackRecord } from '../../database/db';
import { album, track } from '../testing/fixtures';
import { applyMusicBrainzMatch } from './apply';
import type { TrackMatch } from './matching';

const GROUP = '11111111-1111-4111-8111-111111111111';
const RELEASE = '22222222-2222-4222-8222-222222222222';
const ARTIST = '33333333-3333-4333-8333-333333333333';
const OLD = '44444444-4444-4444-8444-444444444444';

const paired = (localTrackId: string, id: string): TrackMatch => ({
  localTrackId,
  localTitle: localTrackId,
  matched: { id: `rec-${id}`, trackId: `trk-${id}`, title: id, position: 1, diskNumber: 1, length: 1 },
  matchMethod: 'position'
});
const unpaired = (localTrackId: string): TrackMatch => ({ localTrackId, localTitle: localTrackId, matched: null, matchMethod: 'none' });

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
  await db.albums.put(album('album-1', { coverCheckedAt: '2026-01-01T00:00:00.000Z', covers: ['album-1-cover.jpg'] }));
  const tracks: TrackRecord[] = Array.from({ length: 10 }, (_, i) => track(`t${i}`, { musicbrainz_recordingid: OLD }));
  await db.tracks.bulkPut(tracks);
});

const match = (trackMatches: TrackMatch[]) => ({
  albumId: 'album-1',
  releaseGroupId: GROUP,
  releaseId: RELEASE,
  artistCredits: [{ name: 'A', artist: { id: ARTIST } }, { name: 'no id' }],
  trackMatches
});

describe('applyMusicBrainzMatch', () => {
  it('writes the ids into the album and the paired tracks only, with one time', async () => {
    const matches = [...Array.from({ length: 8 }, (_, i) => paired(`t${i}`, String(i))), unpaired('t8'), unpaired('t9')];
    const result = await applyMusicBrainzMatch(match(matches));
    expect(result.tracksUpdated).toBe(8);

    const stored = await db.albums.get('album-1');
    expect(stored).toMatchObject({
      musicbrainz_releasegroupid: GROUP,
      musicbrainz_albumid: RELEASE,
      musicbrainz_albumartistid: [ARTIST],
      musicbrainz: { status: 'matched', source: 'api', matchedAt: result.matchedAt },
      updateDate: result.matchedAt,
      coverCheckedAt: null,
      covers: ['album-1-cover.jpg'],
      title: 'Album album-1'
    });
    expect(await db.tracks.get('t3')).toMatchObject({
      trackId: 't3',
      albumId: 'album-1',
      musicbrainz_recordingid: 'rec-3',
      musicbrainz_trackid: 'trk-3',
      musicbrainz_albumid: RELEASE,
      musicbrainz_releasegroupid: GROUP,
      musicbrainz_albumartistid: [ARTIST],
      title: 'Title t3'
    });
    const untouched = await db.tracks.get('t9');
    expect(untouched?.musicbrainz_recordingid).toBe(OLD);
    expect(untouched?.musicbrainz_albumid).toBeUndefined();
  });

  it('writes nothing when any write fails', async () => {
    const bulkUpdate = vi.spyOn(db.tracks, 'bulkUpdate').mockRejectedValueOnce(new Error('disk full'));
    await expect(applyMusicBrainzMatch(match([paired('t0', '0')]))).rejects.toThrow('disk full');
    bulkUpdate.mockRestore();
    expect((await db.albums.get('album-1'))?.musicbrainz_albumid).toBeUndefined();
    expect((await db.tracks.get('t0'))?.musicbrainz_recordingid).toBe(OLD);
  });

  it('writes no track of an album that is gone', async () => {
    await db.albums.delete('album-1');
    await expect(applyMusicBrainzMatch(match([paired('t0', '0')]))).rejects.toThrow('Album not found: album-1');
    expect((await db.tracks.get('t0'))?.musicbrainz_recordingid).toBe(OLD);
  });

  it.each([
    ['release group', { releaseGroupId: '../x' }],
    ['release', { releaseId: 'not-an-id' }]
  ])('refuses a %s id of another form', async (_, bad) => {
    await expect(applyMusicBrainzMatch({ ...match([paired('t0', '0')]), ...bad })).rejects.toThrow();
    expect((await db.albums.get('album-1'))?.musicbrainz).toEqual({ status: 'none', source: null, matchedAt: null });
  });
});
