// Every HTTP request of the page's own code goes through the host's HTTP client plugin. This
// layer sends JSON bodies, reads answers by content type, raises HttpError for statuses of 400
// and more, and turns the plugin's failure texts into errors with a short code.
import { fetch as pluginFetch } from '../platform/http';

export { pluginFetch };

export const RESPONSE_READERS = {
  JSON: 'json',
  TEXT: 'text',
  BLOB: 'blob',
  ARRAY_BUFFER: 'arrayBuffer'
} as const;

export type ResponseReader = (typeof RESPONSE_READERS)[keyof typeof RESPONSE_READERS];

const { JSON: J, TEXT: T, BLOB: B } = RESPONSE_READERS;

export const CONTENT_TYPE_READERS: Readonly<Record<string, ResponseReader>> = Object.freeze({
  'application/json': J,
  'application/ld+json': J,
  'application/vnd.api+json': J,
  'text/plain': T,
  'text/html': T,
  'text/xml': T,
  'text/csv': T,
  'text/css': T,
  'text/javascript': T,
  'application/xml': T,
  'application/xhtml+xml': T,
  'application/rss+xml': T,
  'application/atom+xml': T,
  'application/soap+xml': T,
  'image/svg+xml': T,
  'image/jpeg': B,
  'image/png': B,
  'image/gif': B,
  'image/webp': B,
  'image/bmp': B,
  'image/tiff': B,
  'application/pdf': B,
  'application/zip': B,
  'application/gzip': B,
  'application/octet-stream': B,
  'audio/mpeg': B,
  'audio/wav': B,
  'audio/ogg': B,
  'video/mp4': B,
  'video/mpeg': B,
  'video/webm': B,
  'font/woff': B,
  'font/woff2': B,
  'font/ttf': B,
  'font/otf': B,
  'application/vnd.ms-excel': B,
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': B,
  'application/vnd.ms-powerpoint': B,
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': B,
  'application/msword': B,
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': B
});

/** First matching row wins. */
export const NETWORK_ERROR_CODES: ReadonlyArray<readonly [key: string, code: string]> = Object.freeze([
  ['connection refused', 'ECONNREFUSED'],
  ['os error 61', 'ECONNREFUSED'],
  ['no connection', 'ECONNREFUSED'],
  ['timed out', 'ETIMEDOUT'],
  ['request canceled', 'ETIMEDOUT'],
  ['dns error', 'ENOTFOUND'],
  ['unreachable', 'ENETUNREACH'],
  ['invalid args', 'REQUEST_CONFIGURATION_WRONG'],
  ['Request cancelled', 'AbortError']
] as const);

export const GENERIC_NETWORK_ERROR = 'GENERIC_NETWORK_ERROR';

export interface HttpResult<T = unknown> {
  data: T;
  status: number;
  headers: Record<string, string>;
}

export class HttpError<T = unknown> extends Error {
  readonly response: HttpResult<T>;
  constructor(response: HttpResult<T>) {
    super(`HTTP ${response.status}`);
    this.name = 'HttpError';
    this.response = response;
  }
}

/** The clear replacements of time-outs and aborts under `clarifyTimeoutError`. */
class ClarifiedError extends Error {
  readonly status = 499;
  constructor(
    name: string,
    message: string,
    readonly code: string
  ) {
    super(message);
    this.name = name;
  }
}

export class TimeoutError extends ClarifiedError {
  constructor() {
    super('TimeoutError', 'Request timeout', 'TIMEOUT');
  }
}

export class AbortError extends ClarifiedError {
  constructor() {
    super('AbortError', 'Request aborted', 'ABORTED');
  }
}

/** A plain error carrying the plugin's failure text and its code. */
export interface NetworkError extends Error {
  code: string;
}

export function networkErrorCode(text: string): string {
  const lower = text.toLowerCase();
  for (const [key, code] of NETWORK_ERROR_CODES) {
    if (lower.includes(key.toLowerCase())) return code;
  }
  return GENERIC_NETWORK_ERROR;
}

export function toNetworkError(text: string): NetworkError {
  return Object.assign(new Error(text), { code: networkErrorCode(text) });
}

export interface HttpOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  /** Connect limit in milliseconds. */
  timeout?: number;
  /** Limit in milliseconds for the whole request, body included. */
  requestTimeout?: number;
  clarifyTimeoutError?: boolean;
  signal?: AbortSignal;
  /** Largest answer body read; reading stops there and the request fails. */
  maxBodyBytes?: number;
  /** Reads the body this way whatever its content type says (bytes of a picture served as text). */
  reader?: ResponseReader;
  /** Limit in milliseconds without anything arriving (the answer's head, then each piece of its body). */
  stallTimeout?: number;
  /** Called with the body bytes read so far and the declared length (null when not declared). */
  onProgress?: (received: number, total: number | null) => void;
  [option: string]: unknown;
}

export const DEFAULT_CONNECT_TIMEOUT = 10000;
// A peer that accepts the connection and never answers must not hold a screen forever.
export const DEFAULT_REQUEST_TIMEOUT = 60000;

function isJsonBody(body: unknown): boolean {
  if (Array.isArray(body)) return true;
  if (body === null || typeof body !== 'object') return false;
  const proto = Object.getPrototypeOf(body);
  return proto === Object.prototype || proto === null;
}

function buildHeaders(body: unknown, headers: Record<string, string>): [string, string][] {
  const merged = new Map<string, [string, string]>();
  if (isJsonBody(body)) {
    merged.set('content-type', ['content-type', 'application/json']);
    merged.set('accept', ['accept', 'application/json']);
  }
  for (const [name, value] of Object.entries(headers)) merged.set(name.toLowerCase(), [name, value]);
  return [...merged.values()];
}

function buildBody(body: unknown): BodyInit | undefined {
  if (!body) return undefined;
  if (isJsonBody(body)) return JSON.stringify(body);
  return body as BodyInit;
}

export function readerFor(contentType: string | null | undefined): ResponseReader {
  if (!contentType) return RESPONSE_READERS.TEXT;
  const type = contentType.toLowerCase().split(';')[0].trim();
  const known = CONTENT_TYPE_READERS[type];
  if (known) return known;
  if (type.startsWith('text/')) return RESPONSE_READERS.TEXT;
  if (type.includes('json')) return RESPONSE_READERS.JSON;
  if (type.includes('xml')) return RESPONSE_READERS.TEXT;
  return RESPONSE_READERS.BLOB;
}

async function readBody(response: Response, reader: ResponseReader): Promise<unknown> {
  switch (reader) {
    case RESPONSE_READERS.JSON:
      return JSON.parse(await response.text());
    case RESPONSE_READERS.TEXT:
      return response.text();
    case RESPONSE_READERS.BLOB:
      return response.blob();
    default:
      return response.arrayBuffer();
  }
}

function bodyTooLarge(limit: number, url: string): Error {
  return new Error(`Response body larger than ${limit} bytes: ${url}`);
}

/**
 * The answer with its body read up to `limit` bytes: a longer body is not read further (an
 * endless one would otherwise be read until the time limit) and fails the request.
 */
async function boundedResponse(
  response: Response,
  limit: number,
  url: string,
  onPiece: (received: number, total: number | null) => void
): Promise<Response> {
  const parsed = Number.parseInt(response.headers.get('content-length') ?? '', 10);
  const declared = Number.isFinite(parsed) ? parsed : null;
  if (declared !== null && declared > limit) {
    // Let go without waiting: the host drops the rest in its own time.
    void response.body?.cancel().catch(() => {});
    throw bodyTooLarge(limit, url);
  }
  if (!response.body) return response;
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      void reader.cancel().catch(() => {});
      throw bodyTooLarge(limit, url);
    }
    chunks.push(value);
    onPiece(size, declared);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new Response(bytes, { status: response.status, statusText: response.statusText, headers: response.headers });
}

/** Aborts `controller` with the caller's signal; returns the unlinking. */
function linkSignals(controller: AbortController, signal: AbortSignal | undefined): () => void {
  if (!signal) return () => {};
  if (signal.aborted) {
    controller.abort(signal.reason);
    return () => {};
  }
  const forward = () => controller.abort(signal.reason);
  signal.addEventListener('abort', forward, { once: true });
  return () => signal.removeEventListener('abort', forward);
}

async function send<T>(url: string, options: HttpOptions): Promise<HttpResult<T>> {
  const {
    method = 'GET',
    body,
    headers = {},
    timeout = DEFAULT_CONNECT_TIMEOUT,
    requestTimeout = DEFAULT_REQUEST_TIMEOUT,
    clarifyTimeoutError: _clarify,
    signal,
    maxBodyBytes,
    reader,
    stallTimeout,
    onProgress,
    ...rest
  } = options;
  const controller = new AbortController();
  const unlink = linkSignals(controller, signal);
  // An already fired signal goes to the plugin as it is, so it fails the way the plugin does.
  const requestSignal = signal?.aborted ? signal : controller.signal;
  const sendBody = buildBody(body);

  let fail: (reason: unknown) => void = () => {};
  const limitReached = new Promise<never>((_, reject) => (fail = reject));
  limitReached.catch(() => {});
  const giveUp = (reason: string) => {
    fail(reason);
    controller.abort();
  };
  const timer = setTimeout(() => giveUp(`request timed out after ${requestTimeout} ms`), requestTimeout);
  let stallTimer: ReturnType<typeof setTimeout> | undefined;
  const arrived = () => {
    if (stallTimeout === undefined) return;
    clearTimeout(stallTimer);
    stallTimer = setTimeout(() => giveUp(`request timed out: nothing arrived for ${stallTimeout} ms`), stallTimeout);
  };
  arrived();
  const work = (async () => {
    const answered = await pluginFetch(url, {
      method,
      headers: buildHeaders(body, headers),
      ...(sendBody === undefined ? {} : { body: sendBody }),
      connectTimeout: timeout,
      ...rest,
      signal: requestSignal
    } as RequestInit & { connectTimeout?: number });
    arrived();
    const headOnly = method.toUpperCase() === 'HEAD';
    const bounded = maxBodyBytes !== undefined || stallTimeout !== undefined || onProgress !== undefined;
    const response =
      !bounded || headOnly
        ? answered
        : await boundedResponse(answered, maxBodyBytes ?? Number.POSITIVE_INFINITY, url, (received, total) => {
            arrived();
            onProgress?.(received, total);
          });
    const result: HttpResult<T> = {
      // A HEAD answer has no body, whatever its content type says.
      data: (headOnly ? '' : await readBody(response, reader ?? readerFor(response.headers.get('content-type')))) as T,
      status: response.status,
      headers: Object.fromEntries(response.headers)
    };
    if (result.status >= 400) throw new HttpError<T>(result);
    return result;
  })();
  work.catch(() => {}); // a limit may have answered first
  try {
    return await Promise.race([work, limitReached]);
  } finally {
    clearTimeout(timer);
    clearTimeout(stallTimer);
    unlink();
  }
}

function clarify(failure: unknown): unknown {
  const { name, code } = (failure ?? {}) as { name?: string; code?: string };
  if (name === 'TimeoutError' || code === 'ETIMEDOUT') return new TimeoutError();
  if (name === 'AbortError' || code === 'AbortError') return new AbortError();
  return failure;
}

export async function httpRequest<T = unknown>(url: string, options: HttpOptions = {}): Promise<HttpResult<T>> {
  try {
    return await send<T>(url, options);
  } catch (caught) {
    const failure = typeof caught === 'string' ? toNetworkError(caught) : caught;
    throw options.clarifyTimeoutError ? clarify(failure) : failure;
  }
}

export function httpGet<T = unknown>(url: string, options: HttpOptions = {}): Promise<HttpResult<T>> {
  return httpRequest<T>(url, options);
}

export function httpPost<T = unknown>(url: string, body: unknown, options: HttpOptions = {}): Promise<HttpResult<T>> {
  return httpRequest<T>(url, { method: 'POST', body, ...options });
}

/** HEAD probe: true when the server answers below 400 within the limit; never fails. */
export async function pingUrl(url: string, { timeout = 2000 }: { timeout?: number } = {}): Promise<boolean> {
  try {
    await httpRequest(url, { method: 'HEAD', timeout, requestTimeout: timeout + 1000, cache: 'no-store' });
    console.debug('PING GOOD |', url);
    return true;
  } catch (error) {
    console.info('PING FAILED |', url, (error as { message?: string } | null)?.message);
    return false;
  }
}
