import { beforeEach, describe, expect, it, vi } from 'vitest';

type Init = RequestInit & { connectTimeout?: number; cache?: string };
const pluginFetch = vi.hoisted(() => vi.fn<(url: string, init: Init) => Promise<Response>>());
vi.mock('../platform/http', () => ({ fetch: pluginFetch }));

import { AbortError, HttpError, TimeoutError, httpGet, httpPost, httpRequest, pingUrl, readerFor } from './http';

function answer(body: BodyInit | null, status = 200, headers: Record<string, string> = {}) {
  pluginFetch.mockImplementation(async () => new Response(body, { status, headers }));
}

function sent(): Init {
  return pluginFetch.mock.calls.at(-1)![1];
}

beforeEach(() => {
  pluginFetch.mockReset();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

describe('choosing the body reader', () => {
  it.each([
    [null, 'text'],
    ['', 'text'],
    ['APPLICATION/JSON; charset=utf-8', 'json'],
    ['application/problem+json', 'json'],
    ['application/vnd.custom+xml', 'text'],
    ['text/x-anything', 'text'],
    ['image/svg+xml', 'text'],
    ['image/png', 'blob'],
    ['audio/flac', 'blob'],
    ['  text/xml ; charset="utf-8"', 'text']
  ])('%s reads as %s', (type, reader) => {
    expect(readerFor(type)).toBe(reader);
  });
});

describe('reading answers', () => {
  it('parses JSON, reads text and keeps blobs with their type', async () => {
    answer('{"a":[1]}', 200, { 'Content-Type': 'application/json', 'X-Thing': 'v' });
    expect(await httpGet('http://127.0.0.1:1/j')).toEqual({ data: { a: [1] }, status: 200, headers: { 'content-type': 'application/json', 'x-thing': 'v' } });

    answer('<root/>');
    expect((await httpGet('http://127.0.0.1:1/t')).data).toBe('<root/>');

    answer(new Uint8Array([1, 2, 3]), 200, { 'content-type': 'image/jpeg' });
    const blob = (await httpGet<Blob>('http://127.0.0.1:1/b')).data;
    expect(blob.type).toBe('image/jpeg');
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3]);
  });

  it('reads raw bytes when the caller names the reader, whatever the content type', async () => {
    answer(new Uint8Array([0x89, 0x50, 0xff, 0x00]), 200, { 'content-type': 'text/plain; charset=utf-8' });
    const data = (await httpGet<ArrayBuffer>('http://127.0.0.1:1/b', { reader: 'arrayBuffer' })).data;
    expect([...new Uint8Array(data)]).toEqual([0x89, 0x50, 0xff, 0x00]);
    expect(sent()).not.toHaveProperty('reader');
  });

  it('raises HttpError for 404 with the parsed body as its response', async () => {
    answer('{"reason":"nope"}', 404, { 'content-type': 'application/json' });
    const failure = await httpGet('http://127.0.0.1:1/missing').catch((e) => e);
    expect(failure).toBeInstanceOf(HttpError);
    expect(failure).toMatchObject({ name: 'HttpError', message: 'HTTP 404', response: { status: 404, data: { reason: 'nope' } } });
  });

  it('fails with the parse error, not HttpError, for a JSON type with a broken or empty body', async () => {
    answer('{oops', 500, { 'content-type': 'application/json' });
    await expect(httpGet('http://127.0.0.1:1/x')).rejects.toBeInstanceOf(SyntaxError);
    answer(null, 204, { 'content-type': 'application/json' });
    await expect(httpGet('http://127.0.0.1:1/x')).rejects.toBeInstanceOf(SyntaxError);
    answer(null, 204, { 'content-type': 'text/plain' });
    expect((await httpGet('http://127.0.0.1:1/x')).data).toBe('');
  });
});

describe('the body limit', () => {
  /** A body that never ends; `pulled` counts the bytes handed out, `cancelled` whether it was let go. */
  function endless() {
    const seen = { pulled: 0, cancelled: false };
    const chunk = new TextEncoder().encode('<x>'.padEnd(4096, 'y'));
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        seen.pulled += chunk.byteLength;
        controller.enqueue(chunk);
      },
      cancel() {
        seen.cancelled = true;
      }
    });
    return { body, seen };
  }

  it('stops reading an endless body at the limit and fails with a clear text', async () => {
    const { body, seen } = endless();
    answer(body, 200, { 'content-type': 'text/xml' });
    await expect(httpGet('http://127.0.0.1:1/desc.xml', { maxBodyBytes: 100_000 })).rejects.toThrow(
      'Response body larger than 100000 bytes: http://127.0.0.1:1/desc.xml'
    );
    expect(seen.cancelled).toBe(true);
    expect(seen.pulled).toBeLessThan(200_000);
  });

  it.each([
    ['a declared length over the limit, before reading', 'x'.repeat(10), { 'content-length': '2000' }, 'larger than 1000 bytes'],
    ['a body one byte over the limit', 'x'.repeat(1001), {}, 'larger than 1000 bytes'],
    ['a body exactly at the limit', 'x'.repeat(1000), {}, null],
    ['a fault body over the limit', 'x'.repeat(1001), {}, 'larger than 1000 bytes', 500]
  ])('judges %s', async (_case, text, headers, failure, status = 200) => {
    answer(text, status, { 'content-type': 'text/plain', ...headers });
    const outcome = await httpGet('http://127.0.0.1:1/t', { maxBodyBytes: 1000 }).then(
      (result) => result.data,
      (error: Error) => error.message
    );
    if (failure === null) expect(outcome).toBe(text);
    else expect(outcome).toContain(failure);
  });
});

describe('building requests', () => {
  it.each([
    ['an object', { a: 1 }, '{"a":1}', true],
    ['an array', [1, 2], '[1,2]', true],
    ['a text', 'raw <xml/>', 'raw <xml/>', false],
    ['0', 0, undefined, false],
    ['an empty text', '', undefined, false],
    ['null', null, undefined, false],
    ['false', false, undefined, false]
  ])('sends %s as its body', async (_, body, wire, json) => {
    answer('ok');
    await httpRequest('http://127.0.0.1:1/p', { method: 'POST', body });
    const init = sent();
    expect(init.body).toBe(wire);
    expect('body' in init).toBe(wire !== undefined);
    expect(init.headers).toEqual(json ? [['content-type', 'application/json'], ['accept', 'application/json']] : []);
  });

  it("lets a caller's header replace a JSON default of the same name in any case", async () => {
    answer('ok');
    await httpPost('http://127.0.0.1:1/p', { a: 1 }, { headers: { 'Content-Type': 'text/xml; charset="utf-8"', SOAPAction: 'x' } });
    expect(sent().headers).toEqual([
      ['Content-Type', 'text/xml; charset="utf-8"'],
      ['accept', 'application/json'],
      ['SOAPAction', 'x']
    ]);
  });

  it('sends bytes unchanged, without JSON headers', async () => {
    answer('ok');
    const bytes = new Uint8Array([9, 8]);
    await httpPost('http://127.0.0.1:1/p', bytes);
    expect(sent().body).toBe(bytes);
    expect(sent().headers).toEqual([]);
  });

  it('uses GET with a 10000 ms connect limit by default and passes further options on', async () => {
    answer('ok');
    await httpGet('http://127.0.0.1:1/g');
    expect(sent()).toMatchObject({ method: 'GET', connectTimeout: 10000 });
    await httpGet('http://127.0.0.1:1/g', { timeout: 500, maxRedirections: 0, connectTimeout: 42 });
    expect(sent()).toMatchObject({ method: 'GET', connectTimeout: 42, maxRedirections: 0 });
    expect(sent()).not.toHaveProperty('timeout');
    expect(sent()).not.toHaveProperty('requestTimeout');
  });

  it('lets httpPost options name another method', async () => {
    answer('ok');
    await httpPost('http://127.0.0.1:1/p', { a: 1 }, { method: 'PUT' });
    expect(sent().method).toBe('PUT');
  });
});

describe('failures of the plugin', () => {
  it.each([
    ['error sending request: Connection Refused (os error 111)', 'ECONNREFUSED'],
    ['tcp connect error: os error 61', 'ECONNREFUSED'],
    ['operation timed out; dns error: lookup failed', 'ETIMEDOUT'],
    ['request canceled', 'ETIMEDOUT'],
    ['dns error: failed to lookup address information', 'ENOTFOUND'],
    ['Network is unreachable', 'ENETUNREACH'],
    ['invalid args `url` for command `fetch`: bad', 'REQUEST_CONFIGURATION_WRONG'],
    ['REQUEST CANCELLED', 'AbortError'],
    ['url not allowed on the configured scope: http://x/', 'GENERIC_NETWORK_ERROR'],
    ['something else', 'GENERIC_NETWORK_ERROR']
  ])('codes "%s" as %s and keeps the text', async (text, code) => {
    pluginFetch.mockRejectedValue(text);
    const failure = await httpGet('http://127.0.0.1:1/').catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.name).toBe('Error');
    expect(failure.message).toBe(text);
    expect(failure.code).toBe(code);
  });

  it('codes a body stream that is cancelled while read', async () => {
    const body = new ReadableStream({
      pull: () => Promise.reject('Request cancelled')
    });
    pluginFetch.mockResolvedValue(new Response(body));
    await expect(httpGet('http://127.0.0.1:1/')).rejects.toMatchObject({ code: 'AbortError' });
  });

  it('passes error objects through unchanged', async () => {
    const original = new Error('Request cancelled');
    pluginFetch.mockRejectedValue(original);
    await expect(httpGet('http://127.0.0.1:1/')).rejects.toBe(original);
  });

  it.each([
    ['timed out', TimeoutError],
    ['request canceled', TimeoutError],
    ['Request cancelled', AbortError]
  ])('replaces "%s" with a clear error on request', async (text, type) => {
    pluginFetch.mockRejectedValue(text);
    const failure = await httpGet('http://127.0.0.1:1/', { clarifyTimeoutError: true }).catch((e) => e);
    expect(failure).toBeInstanceOf(type);
    expect(failure.status).toBe(499);
  });

  it('keeps other failures under clarifyTimeoutError', async () => {
    pluginFetch.mockRejectedValue('connection refused');
    await expect(httpGet('http://127.0.0.1:1/', { clarifyTimeoutError: true })).rejects.toMatchObject({ code: 'ECONNREFUSED' });
  });
});

describe('the overall limit', () => {
  // Behaves as the plugin does: an abort of the signal fails the call or the body stream.
  function stallingPlugin(stage: 'headers' | 'body') {
    const seen: { signal?: AbortSignal } = {};
    pluginFetch.mockImplementation((_url, init) => {
      const signal = init.signal!;
      seen.signal = signal;
      if (stage === 'headers') {
        return new Promise((_, reject) => signal.addEventListener('abort', () => reject('request canceled')));
      }
      const body = new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"partial":'));
          signal.addEventListener('abort', () => controller.error('Request cancelled'));
        }
      });
      return Promise.resolve(new Response(body, { headers: { 'content-type': 'application/json' } }));
    });
    return seen;
  }

  it.each(['headers', 'body'] as const)('ends a peer that stalls before the %s end as a time-out and cancels it', async (stage) => {
    const seen = stallingPlugin(stage);
    const failure = await httpGet('http://127.0.0.1:1/', { requestTimeout: 30 }).catch((e) => e);
    expect(failure).toMatchObject({ code: 'ETIMEDOUT' });
    expect(failure.message).toContain('timed out');
    expect(seen.signal!.aborted).toBe(true);
  });

  it.each(['headers', 'body'] as const)('ends a peer that goes quiet before the %s end at the stall limit', async (stage) => {
    const seen = stallingPlugin(stage);
    const failure = await httpGet('http://127.0.0.1:1/', { requestTimeout: 60_000, stallTimeout: 30 }).catch((e) => e);
    expect(failure).toMatchObject({ code: 'ETIMEDOUT', message: 'request timed out: nothing arrived for 30 ms' });
    expect(seen.signal!.aborted).toBe(true);
  });

  it('lets a body that keeps arriving run past the stall limit, reporting each piece', async () => {
    const pieces = ['[1,', '2,', '3]'].map((text) => new TextEncoder().encode(text));
    const body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        // Each piece comes well inside the limit; together they take longer than it.
        await new Promise((r) => setTimeout(r, 40));
        const piece = pieces.shift();
        if (piece) controller.enqueue(piece);
        else controller.close();
      }
    });
    pluginFetch.mockResolvedValue(new Response(body, { headers: { 'content-type': 'application/json', 'content-length': '7' } }));
    const progress: [number, number | null][] = [];
    const result = await httpGet('http://127.0.0.1:1/', { stallTimeout: 100, onProgress: (received, total) => progress.push([received, total]) });
    expect(result.data).toEqual([1, 2, 3]);
    expect(progress).toEqual([
      [3, 7],
      [5, 7],
      [7, 7]
    ]);
  });

  it("follows the caller's abort signal", async () => {
    stallingPlugin('headers');
    const controller = new AbortController();
    const pending = httpGet('http://127.0.0.1:1/', { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: 'ETIMEDOUT', message: 'request canceled' });
  });
});

describe('pingUrl', () => {
  it('answers true for a HEAD answer with a JSON type and no body', async () => {
    answer(null, 200, { 'content-type': 'application/json' });
    expect(await pingUrl('http://127.0.0.1:8200/')).toBe(true);
    expect(sent()).toMatchObject({ method: 'HEAD', connectTimeout: 2000, cache: 'no-store' });
    expect(console.debug).toHaveBeenCalledWith('PING GOOD |', 'http://127.0.0.1:8200/');
  });

  it.each([
    ['a status of 400 or more', () => answer('', 503), 'HTTP 503'],
    ['a refused connection', () => pluginFetch.mockRejectedValue('connection refused'), 'connection refused']
  ])('answers false for %s', async (_, setUp, message) => {
    setUp();
    expect(await pingUrl('http://127.0.0.1:9/', { timeout: 400 })).toBe(false);
    expect(sent().connectTimeout).toBe(400);
    expect(console.info).toHaveBeenCalledWith('PING FAILED |', 'http://127.0.0.1:9/', message);
  });
});
