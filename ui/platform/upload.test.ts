import { afterEach, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, sendOnChannel } from './fakeHost';
import { download, type DownloadProgress } from './upload';

afterEach(removeFakeHost);

it('reports progress until the download is done', async () => {
  const calls = installFakeHost((call) => {
    sendOnChannel(call.args.onProgress, 0, { progress: 10, progressTotal: 10, total: 30 });
    sendOnChannel(call.args.onProgress, 1, { progress: 20, progressTotal: 30, total: 30 });
    return null;
  });
  const seen: DownloadProgress[] = [];
  await download('http://127.0.0.1:8200/MediaItems/1.flac', '/data/tracks/t1', (p) => seen.push(p), { Range: 'bytes=0-' });
  expect(seen.map((p) => p.progressTotal)).toEqual([10, 30]);
  expect(calls[0].args).toMatchObject({
    url: 'http://127.0.0.1:8200/MediaItems/1.flac',
    path: '/data/tracks/t1',
    headers: { Range: 'bytes=0-' }
  });
  await download('http://h/x', '/data/tracks/t2');
  expect(calls[1].args).toEqual({ url: 'http://h/x', path: '/data/tracks/t2' });
});
