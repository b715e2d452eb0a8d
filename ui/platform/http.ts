// The page's fetch through the host's HTTP client: not bound by the page's origin, held to the
// HTTP scope, with the answer's body streamed from the host piece by piece. Failures reject with
// the host's text ("connection refused", "timed out", "url not allowed on the configured
// scope: ..." and the like), which the HTTP helper turns into codes.
import { invoke, invokeBinary } from './ipc';

export interface FetchInit extends RequestInit {
  /** Time limit for setting up the connection, in milliseconds. */
  connectTimeout?: number;
  /** Redirects followed at most; 0 answers a redirect as it is. */
  maxRedirections?: number;
}

interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function cancelled(): Error {
  return new Error('Request cancelled');
}

function requestUrl(input: URL | Request | string): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

async function bodyBytes(body: BodyInit | null | undefined): Promise<{ bytes?: Uint8Array; type: string | null }> {
  if (body === undefined || body === null) return { type: null };
  if (body instanceof Uint8Array) return { bytes: body, type: null };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body), type: null };
  if (ArrayBuffer.isView(body)) return { bytes: new Uint8Array(body.buffer, body.byteOffset, body.byteLength), type: null };
  // Strings, forms, blobs and streams: as a Response would carry them, with its default type.
  const carrier = new Response(body);
  return { bytes: new Uint8Array(await carrier.arrayBuffer()), type: carrier.headers.get('content-type') };
}

function bodyStream(rid: number, signal: AbortSignal | null | undefined, done: () => void): ReadableStream<Uint8Array> {
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    done();
  };
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        if (signal?.aborted) {
          finish();
          void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
          controller.error('Request cancelled');
          return;
        }
        try {
          const piece = await invokeBinary('plugin:http|fetch_read_body', { rid });
          if (signal?.aborted) throw 'Request cancelled';
          if (piece.bytes && piece.bytes.byteLength > 0) {
            controller.enqueue(piece.bytes);
          } else {
            finish();
            controller.close();
          }
        } catch (error) {
          finish();
          controller.error(signal?.aborted ? 'Request cancelled' : error);
        }
      },
      cancel() {
        finish();
        return invoke('plugin:http|fetch_cancel_body', { rid }).then(
          () => undefined,
          () => undefined
        );
      }
    },
    // No piece read ahead: what the reader leaves stays on the host, which drops it on the
    // cancel, and the answer's end is asked for only by a reader that wants it.
    { highWaterMark: 0 }
  );
}

// A peer's header that the page's Headers refuse (a stray control character) is left out.
function responseHeaders(list: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of list) {
    try {
      headers.append(name, value);
    } catch {
      /* not a valid header */
    }
  }
  return headers;
}

/** A fetch carried out by the host; answers a standard Response whose body streams. */
export async function fetch(input: URL | Request | string, init: FetchInit = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw cancelled();

  const headers = new Headers(input instanceof Request ? input.headers : undefined);
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  const method = (init.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
  const { bytes, type } = await bodyBytes(init.body);
  if (type && !headers.has('content-type')) headers.set('content-type', type);

  const rid = (
    await invokeBinary(
      'plugin:http|fetch',
      {
        method,
        url: requestUrl(input),
        headers: [...headers.entries()],
        connectTimeout: init.connectTimeout,
        maxRedirections: init.maxRedirections
      },
      bytes
    )
  ).json as number;

  const abort = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', abort);
  const release = () => signal?.removeEventListener('abort', abort);

  let head: FetchHead;
  try {
    if (signal?.aborted) {
      abort();
      throw cancelled();
    }
    head = await invoke<FetchHead>('plugin:http|fetch_send', { rid });
  } catch (error) {
    release();
    throw error;
  }

  const noBody = method === 'HEAD' || NULL_BODY_STATUSES.has(head.status);
  if (noBody) {
    release();
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
  }
  if (head.status < 200 || head.status > 599) {
    release();
    void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => {});
    throw `error sending request for url (${head.url}): invalid HTTP status ${head.status}`;
  }
  const response = new Response(noBody ? null : bodyStream(rid, signal, release), {
    status: head.status,
    statusText: /^[\t\x20-\x7e\x80-\xff]*$/.test(head.statusText) ? head.statusText : '',
    headers: responseHeaders(head.headers)
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
