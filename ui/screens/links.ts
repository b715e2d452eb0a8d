// Addresses of the library screens; ids from tags can hold any character.
export { albumPage, searchPage as reconcilePage } from './musicbrainz/pageLinks';

export const artistPage = (artistId: string | undefined) => `/app/artist/${encodeURIComponent(artistId ?? '')}`;
export const libraryPage = (libraryId: string) => `/app/library/${encodeURIComponent(libraryId)}`;
