import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/fs', async () => {
  const disk = await import('./testing/disk');
  return { readFileRange: disk.readFileRangeFromDisk, readFileEnds: disk.readFileEndsFromDisk };
});

import { tempDir } from '../network/upnp/testing/rig';
import { configureIpc } from '../platform/ipc';
import { answerTagRead, readLocalTags, type TagReadAnswer, type TagReadRequest } from './localTags';
import { IDLE_MS, TAG_WORKERS, readLocalTagsOffPage, setTagWorkerFactory } from './tagWorkers';
import { diskReads } from './testing/disk';
import { makeAudio, makeBroken } from './testing/fixtures';

let dir: ReturnType<typeof tempDir>;
const at = (name: string) => join(dir.path, name);

/** A worker in this process, running the reader's own answer; `order` can hold answers back. */
class FakeWorker {
  static made: FakeWorker[] = [];
  static loads = true;
  onmessage: ((event: { data: TagReadAnswer }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  terminated = false;
  received: TagReadRequest[] = [];

  constructor() {
    FakeWorker.made.push(this);
    if (!FakeWorker.loads) setTimeout(() => this.onerror?.({ message: 'Script failed to load', preventDefault() {} }));
  }

  postMessage(data: TagReadRequest): void {
    this.received.push(data);
    if (!FakeWorker.loads) return;
    void answerTagRead(data).then((answer) => {
      if (!this.terminated) this.onmessage?.({ data: answer });
    });
  }

  terminate(): void {
    this.terminated = true;
  }
}

beforeAll(async () => {
  dir = tempDir('tag-workers');
  await Promise.all([
    makeAudio(at('a.flac'), { tags: { title: 'One', artist: 'Solo', album: 'Record' } }),
    makeAudio(at('b.flac'), { tags: { title: 'Two', artist: 'Solo', album: 'Record' } }),
    makeBroken(at('broken.flac'))
  ]);
}, 60000);
afterAll(() => dir?.remove());

beforeEach(() => {
  FakeWorker.made = [];
  FakeWorker.loads = true;
  configureIpc({ key: 'test-key' });
  vi.stubGlobal('Worker', FakeWorker);
  setTagWorkerFactory(() => new FakeWorker() as unknown as Worker);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  setTagWorkerFactory(undefined);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const titles = (results: { common: { title?: string } }[]) => results.map((r) => r.common.title);

describe('tag reads in workers', () => {
  it('give each read its own file, in at most the bound of workers, with the key', async () => {
    const names = ['a.flac', 'b.flac', 'a.flac', 'b.flac', 'b.flac'];
    diskReads.delay = (path) => (path.endsWith('a.flac') ? 30 : 0);
    try {
      expect(titles(await Promise.all(names.map((n) => readLocalTagsOffPage(at(n)))))).toEqual(['One', 'Two', 'One', 'Two', 'Two']);
    } finally {
      diskReads.delay = undefined;
    }
    expect(FakeWorker.made).toHaveLength(TAG_WORKERS);
    expect(FakeWorker.made.flatMap((w) => w.received).every((r) => r.key === 'test-key')).toBe(true);
    // The page keeps only what the index and rows need of a result.
    expect((await readLocalTagsOffPage(at('a.flac'))).native).toEqual({});
  });

  it('fail a file that cannot be read with the text the page would have seen, and read the others', async () => {
    const [broken, good] = await Promise.allSettled([readLocalTagsOffPage(at('broken.flac')), readLocalTagsOffPage(at('a.flac'))]);
    const inPage = await readLocalTags(at('broken.flac')).catch((e: Error) => e.message);
    expect(broken).toMatchObject({ status: 'rejected', reason: { message: inPage } });
    expect(good).toMatchObject({ status: 'fulfilled', value: { common: { title: 'One' } } });
    await expect(readLocalTagsOffPage(at('gone.flac'))).rejects.toThrow(/ENOENT/);
  });

  it('are read in the page when a worker cannot load, those already sent included', async () => {
    FakeWorker.loads = false;
    expect(titles(await Promise.all([readLocalTagsOffPage(at('a.flac')), readLocalTagsOffPage(at('b.flac'))]))).toEqual(['One', 'Two']);
    const made = FakeWorker.made.length;
    expect(titles([await readLocalTagsOffPage(at('b.flac'))])).toEqual(['Two']);
    expect(FakeWorker.made).toHaveLength(made);
  });

  it('are read in the page without the host key', async () => {
    setTagWorkerFactory(() => {
      throw new Error('no worker without a key');
    });
    configureIpc({ key: undefined as unknown as string });
    expect(titles([await readLocalTagsOffPage(at('a.flac'))])).toEqual(['One']);
  });

  it('let their workers go once idle, and start new ones for later reads', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await readLocalTagsOffPage(at('a.flac'));
    const first = FakeWorker.made[0];
    vi.advanceTimersByTime(IDLE_MS - 1);
    expect(first.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(first.terminated).toBe(true);
    vi.useRealTimers();
    expect(titles([await readLocalTagsOffPage(at('b.flac'))])).toEqual(['Two']);
    expect(FakeWorker.made.at(-1)).not.toBe(first);
  });
});
