import { loadReleaseGroupSearch } from '../../../../screens/musicbrainz/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadReleaseGroupSearch(params.albumId);
