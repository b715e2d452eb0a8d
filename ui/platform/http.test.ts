import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import { fetch } from './http';

const head = (status: number, headers: [string, string][] = []) => ({
  status,
  statusText: status === 200 ? 'OK' : 'No Content',
  url: 'http://127.0.0.1:8200/final',
  headers,
  rid: 7
});

afterEach(removeFakeHost);

describe('fetch through the host', () => {
  it('hands over the request and streams the answer', async () => {
    const pieces = [new TextEncoder().encode('hel'), new TextEncoder().encode('lo'), undefined];
    const calls = installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') return 7;
      if (seen.cmd === 'plugin:http|fetch_send') return head(200, [['Content-Type', 'text/plain'], ['Content-Length', '5']]);
      if (seen.cmd === 'plugin:http|fetch_read_body') return pieces.shift();
      return null;
    });
    const response = await fetch('http://127.0.0.1:8200/x', {
      method: 'post',
      body: 'ping ♪',
      headers: { 'User-Agent': 'Zelvic/0.8.9', SOAPAction: '"urn:x#Play"' },
      connectTimeout: 500
    });
    expect(response.status).toBe(200);
    expect(response.statusText).toBe('OK');
    expect(response.url).toBe('http://127.0.0.1:8200/final');
    expect(response.headers.get('content-length')).toBe('5');
    await expect(response.text()).resolves.toBe('hello');

    const request = calls[0];
    expect(request.cmd).toBe('plugin:http|fetch');
    expect(request.args).toMatchObject({ method: 'POST', url: 'http://127.0.0.1:8200/x', connectTimeout: 500 });
    expect(request.args.headers).toEqual(
      expect.arrayContaining([
        ['user-agent', 'Zelvic/0.8.9'],
        ['soapaction', '"urn:x#Play"'],
        ['content-type', 'text/plain;charset=UTF-8']
      ])
    );
    expect(new TextDecoder().decode(request.body)).toBe('ping ♪');
    expect(calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body')).toHaveLength(3);
  });

  it('asks the host for a piece only when its reader does, so a body let go early is cancelled', async () => {
    const calls = installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') return 7;
      if (seen.cmd === 'plugin:http|fetch_send') return head(200);
      if (seen.cmd === 'plugin:http|fetch_read_body') return new TextEncoder().encode('piece');
      return null;
    });
    const reader = (await fetch('http://h/track.mp3')).body!.getReader();
    await reader.read();
    // One turn of the event loop: a piece read ahead would have been asked for by now.
    await new Promise((r) => setTimeout(r, 0));
    await reader.cancel();
    expect(calls.map((c) => c.cmd).slice(2)).toEqual(['plugin:http|fetch_read_body', 'plugin:http|fetch_cancel_body']);
  });

  it('answers without a body for HEAD and 204, and lets the host drop it', async () => {
    const calls = installFakeHost((seen) => (seen.cmd === 'plugin:http|fetch_send' ? head(204) : 7));
    const response = await fetch('http://h/', { method: 'DELETE' });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(calls.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel_body');
  });

  it('passes the host failure texts through unchanged', async () => {
    installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') throw 'url not allowed on the configured scope: https://example.org/zelvic-denied';
      return null;
    });
    await expect(fetch('https://example.org/zelvic-denied')).rejects.toBe(
      'url not allowed on the configured scope: https://example.org/zelvic-denied'
    );
    installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') return 3;
      throw 'error sending request for url (http://127.0.0.1:9/): connection refused';
    });
    await expect(fetch('http://127.0.0.1:9/')).rejects.toMatch(/connection refused$/);
  });
});

describe('aborting', () => {
  it('before the start fails at once with an error object and calls nothing', async () => {
    const calls = installFakeHost(() => 1);
    const controller = new AbortController();
    controller.abort();
    const failure = await fetch('http://h/', { signal: controller.signal }).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Request cancelled');
    expect(calls).toHaveLength(0);
  });

  it('while the head is awaited cancels the request on the host', async () => {
    let endSend: (text: string) => void = () => {};
    const calls = installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') return 7;
      if (seen.cmd === 'plugin:http|fetch_send') return new Promise((_, reject) => (endSend = reject));
      if (seen.cmd === 'plugin:http|fetch_cancel') endSend('error sending request for url (http://h/): request canceled');
      return null;
    });
    const controller = new AbortController();
    const pending = fetch('http://h/', { signal: controller.signal });
    await vi.waitFor(() => expect(calls.map((c) => c.cmd)).toContain('plugin:http|fetch_send'));
    controller.abort();
    await expect(pending).rejects.toBe('error sending request for url (http://h/): request canceled');
    expect(calls.find((c) => c.cmd === 'plugin:http|fetch_cancel')?.args).toEqual({ rid: 7 });
  });

  it('while the body is read fails the read with "Request cancelled"', async () => {
    let endRead: (text: string) => void = () => {};
    const calls = installFakeHost((seen) => {
      if (seen.cmd === 'plugin:http|fetch') return 7;
      if (seen.cmd === 'plugin:http|fetch_send') return head(200);
      if (seen.cmd === 'plugin:http|fetch_read_body') return new Promise((_, reject) => (endRead = reject));
      if (seen.cmd === 'plugin:http|fetch_cancel') endRead('error sending request for url (http://h/): request canceled');
      return null;
    });
    const controller = new AbortController();
    const response = await fetch('http://h/', { signal: controller.signal });
    const reading = response.arrayBuffer();
    await vi.waitFor(() => expect(calls.map((c) => c.cmd)).toContain('plugin:http|fetch_read_body'));
    controller.abort();
    await expect(reading).rejects.toBe('Request cancelled');
  });
});
