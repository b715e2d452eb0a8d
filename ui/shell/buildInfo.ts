// Build constants of the desktop edition.
export const BUILD_INFO = Object.freeze({
  isMobile: false,
  isDesktop: true,
  isBrowser: false,
  platform: 'linux',
  platformVersion: '25.10.0',
  appVersion: '0.8.9',
  isDebug: false,
  home: '/app'
});

export const PRODUCT_NAME = 'zelvic';

/** Properties that travel with every analytics event. */
export function superProperties() {
  const { appVersion, isDebug, platform, platformVersion } = BUILD_INFO;
  return { appVersion, isDebug, platform, platformVersion, release: `${PRODUCT_NAME}@${appVersion}` };
}
