import { BUILD_INFO } from '../shell/buildInfo';
import type { LayoutLoad } from './$types';

export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';

export const load: LayoutLoad = () => {
  const { platform, appVersion } = BUILD_INFO;
  console.info('LAYOUT ROOT |', { platform, appVersion });
  return { ...BUILD_INFO };
};
