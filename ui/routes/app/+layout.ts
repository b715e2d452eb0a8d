import { rebuildSearchIndex } from '../../database/search';
import { startSearchIndex } from '../../shell/frame/searchIndex';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = () => {
  startSearchIndex(rebuildSearchIndex);
  return { showTopHeader: true, showPlayer: true };
};
