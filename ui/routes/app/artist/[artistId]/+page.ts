import { loadArtistPage } from '../../../../screens/album/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadArtistPage(params.artistId);
