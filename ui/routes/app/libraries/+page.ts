import type { PageLoad } from './$types';

// The frame hides its top header on the library pages.
export const load: PageLoad = () => ({ showTopHeader: false });
