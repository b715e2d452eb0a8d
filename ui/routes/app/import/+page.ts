import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => ({ src: url.searchParams.get('src') });
