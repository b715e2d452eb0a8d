import { loadReleaseMatch } from '../../../../../../screens/musicbrainz/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadReleaseMatch(params.albumId, params.releaseGroupId);
