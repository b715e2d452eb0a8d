import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => ({ showTopHeader: false, showPlayer: false });
