// Build settings of the analytics client. With an empty key nothing is ever sent.
const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

export const ANALYTICS_SETTINGS = {
  projectKey: env.VITE_ZELVIC_ANALYTICS_KEY ?? '',
  apiHost: env.VITE_ZELVIC_ANALYTICS_HOST ?? '',
  uiHost: env.VITE_ZELVIC_ANALYTICS_UI_HOST ?? ''
};
