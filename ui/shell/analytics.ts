// The one way page code talks to the analytics service. The client is set up once, when this
// module is first loaded; without a project key it is never started and every call is a no-op.
import posthog from 'posthog-js';
import { ANALYTICS_SETTINGS } from './analyticsSettings';

export type Properties = Record<string, unknown>;

/** What the wrapper needs of an analytics client. */
interface AnalyticsClient {
  register(properties: Properties): void;
  identify(id: string, properties: Properties): void;
  capture(event: string, properties: Properties): unknown;
  captureException(error: Error, properties: Properties): unknown;
}

export const CLIENT_NAME = 'POSTHOG';
/** Marks an error object that the native side produced. */
export const NATIVE_SOURCE = 'native';
const UNKNOWN_NATIVE_ERROR = 'Unknown native error';

function startClient(): AnalyticsClient | null {
  const { projectKey, apiHost, uiHost } = ANALYTICS_SETTINGS;
  if (!projectKey) return null;
  posthog.init(projectKey, {
    api_host: apiHost || undefined,
    ui_host: uiHost || undefined,
    defaults: '2026-01-30',
    person_profiles: 'identified_only',
    capture_exceptions: {
      capture_unhandled_errors: true,
      capture_unhandled_rejections: true,
      capture_console_errors: false
    },
    // The page is always served from "localhost"; left to the defaults every installation
    // would count as an internal or test user.
    internal_or_test_user_hostname: null
  });
  return {
    register: (p) => posthog.register(p),
    identify: (id, p) => posthog.identify(id, p),
    capture: (event, p) => posthog.capture(event, p),
    captureException: (error, p) => posthog.captureException(error, p)
  };
}

const client = startClient();

/** True under an automated test runner, false in the application. */
export function isTestMode(): boolean {
  const g = globalThis as { __vitest_worker__?: unknown; navigator?: { webdriver?: boolean } };
  return g.__vitest_worker__ !== undefined || g.navigator?.webdriver === true;
}

export function registerSuperProperties(properties: Properties): void {
  client?.register(properties);
}

export function identifyDevice(id: string, properties: Properties = {}): void {
  client?.identify(id, properties);
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function captureEvent(event: string, properties: Properties = {}): Promise<void> {
  try {
    await client?.capture(event, { ...properties, isTestMode: isTestMode() });
  } catch (error) {
    console.error(`${CLIENT_NAME} signal failed |`, { type: event, error: errorText(error) });
  }
}

interface NativeError {
  source: string;
  message?: string;
  context?: unknown;
}

function isNativeError(value: unknown): value is NativeError {
  return typeof value === 'object' && value !== null && (value as NativeError).source === NATIVE_SOURCE;
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** Any failure value as an error object, with the native context when the host marked it. */
export function toReportedError(value: unknown): { error: Error; native?: { context: unknown } } {
  if (value instanceof Error) return { error: value };
  if (isNativeError(value)) {
    return { error: new Error(value.message || UNKNOWN_NATIVE_ERROR), native: { context: value.context } };
  }
  if (typeof value === 'string') return { error: new Error(value) };
  return { error: new Error(jsonText(value)) };
}

export function captureError(value: unknown, properties: Properties = {}): void {
  const { error, native } = toReportedError(value);
  const report: Properties = {
    url: globalThis.location?.href,
    ua: globalThis.navigator?.userAgent,
    ...(typeof properties === 'object' && properties !== null ? properties : {})
  };
  if (native) {
    report.native_context = native.context;
    report.source = NATIVE_SOURCE;
  }
  try {
    client?.captureException(error, report);
  } catch {
    // Failed reports are the client's business; the caller must never see them.
  }
}
