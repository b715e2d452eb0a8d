import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => ({ showTopHeader: true, showPlayer: true });
