import { loadAlbumPage } from '../../../../screens/album/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadAlbumPage(params.albumId);
