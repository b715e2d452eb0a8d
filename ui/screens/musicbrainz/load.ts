// The MusicBrainz routes' data: the album and its tracks as the album page reads them.
import { loadAlbumPage, type AlbumPageData } from '../album/load';

export type ReleaseGroupSearchData = AlbumPageData;
export type ReleaseMatchData = AlbumPageData & { releaseGroupId: string };

export const loadReleaseGroupSearch = (albumId: string): Promise<ReleaseGroupSearchData> => loadAlbumPage(albumId);

export async function loadReleaseMatch(albumId: string, releaseGroupId: string): Promise<ReleaseMatchData> {
  return { ...(await loadAlbumPage(albumId)), releaseGroupId };
}
