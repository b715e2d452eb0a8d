// Stand-ins for the host's HTTP plugin in Node tests: a table of canned answers, or real requests
// that may only go to loopback.

type PluginInit = RequestInit & { connectTimeout?: number; maxRedirections?: number };

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string;
  connectTimeout?: number;
}

export type Route = string | Response | ((request: SentRequest) => Response | string | Promise<Response | string>);

export function xmlResponse(body: string, status = 200): Response {
  return new Response(body, { status, headers: { 'content-type': 'text/xml; charset="utf-8"' } });
}

async function recordOf(input: RequestInfo | URL, init: PluginInit = {}): Promise<SentRequest> {
  const body = init.body === undefined || init.body === null ? '' : await new Response(init.body).text();
  return {
    url: String(input),
    method: init.method ?? 'GET',
    headers: Object.fromEntries(new Headers(init.headers)),
    body,
    connectTimeout: init.connectTimeout
  };
}

/** A plugin fetch answering from a table by URL; unknown URLs fail like a refused connection. */
export function stubFetch(routes: Record<string, Route>) {
  const sent: SentRequest[] = [];
  const fetch = async (input: RequestInfo | URL, init?: PluginInit): Promise<Response> => {
    const request = await recordOf(input, init);
    sent.push(request);
    const route = routes[request.url];
    if (route === undefined) throw `error sending request: connection refused (${request.url})`;
    const answer = typeof route === 'function' ? await route(request) : route;
    return typeof answer === 'string' ? xmlResponse(answer) : answer.clone();
  };
  return { fetch, sent, posts: () => sent.filter((r) => r.method === 'POST') };
}

function isLoopback(host: string): boolean {
  const name = host.replace(/^\[|\]$/g, '');
  return name === 'localhost' || name === '::1' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
}

/** The plugin's fetch done by Node, refusing every address that is not loopback. */
export async function loopbackFetch(input: RequestInfo | URL, init: PluginInit = {}): Promise<Response> {
  const url = new URL(String(input));
  if (!isLoopback(url.hostname)) throw `network unreachable: tests talk to loopback only (${url.href})`;
  const { connectTimeout: _connect, maxRedirections: _redirections, ...rest } = init;
  try {
    return await fetch(url, { ...rest, redirect: 'manual' });
  } catch (error) {
    const cause = (error as { cause?: { code?: string; message?: string } }).cause;
    if (cause?.code === 'ECONNREFUSED') throw `error sending request: connection refused (${url.href})`;
    if (cause?.code === 'UND_ERR_CONNECT_TIMEOUT') throw `error sending request: connection timed out (${url.href})`;
    throw `error sending request: ${cause?.message ?? (error as Error).message}`;
  }
}
