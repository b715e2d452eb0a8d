// Addresses of the album and MusicBrainz pages; ids from tags can hold any character.
const part = (id: string) => encodeURIComponent(id);

export const albumPage = (albumId: string) => `/app/album/${part(albumId)}`;
export const searchPage = (albumId: string) => `/app/musicbrainz/${part(albumId)}`;
export const releaseGroupMatchPage = (albumId: string, releaseGroupId: string) =>
  `/app/musicbrainz/${part(albumId)}/release-group/${part(releaseGroupId)}`;

/** The album's artist, " — " and its year, as far as it has them. */
export function albumByline(album: { albumartist?: unknown; year?: unknown }): string {
  const artist = typeof album.albumartist === 'string' ? album.albumartist : '';
  const year = typeof album.year === 'number' || typeof album.year === 'string' ? String(album.year) : '';
  return `${artist} — ${year}`;
}
