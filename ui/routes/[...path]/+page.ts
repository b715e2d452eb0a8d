import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

// Addresses without a route end here rather than in a full reload of the page, which would run
// the start-up again.
export const load: PageLoad = ({ url }) => {
  error(404, `Not found: ${url.pathname}`);
};
