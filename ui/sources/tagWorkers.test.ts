import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/fs', async () => {
  const disk = await import('./testing/disk');
  return { readFileRange: disk.readFileRangeFromDisk, readFileEnds: disk.readFileEndsFromDisk };
});

import { tempDir } from '../network/upnp/testing/rig';
import { configureIpc } from '../platform/ipc';
import { FILES_PER_CALL, READS_IN_FLIGHT, answerTagRead, readLocalTags, type TagReadAnswer, type TagReadRequest } from './localTags';
import { IDLE_MS, TAG_WORKERS, prepareTagReader, readLocalTagsOffPage, setTagWorkerFactory } from './tagWorkers';
import { readFolderTracks } from './tags';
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

describe('a reader started ahead of its reads', () => {
  it('serves the reads that follow, and is let go when none come', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    prepareTagReader();
    prepareTagReader();
    expect(FakeWorker.made).toHaveLength(TAG_WORKERS);
    vi.advanceTimersByTime(IDLE_MS);
    expect(FakeWorker.made[0].terminated).toBe(true);
    prepareTagReader();
    vi.useRealTimers();
    expect(titles([await readLocalTagsOffPage(at('a.flac'))])).toEqual(['One']);
    expect(FakeWorker.made).toHaveLength(2);
    expect(FakeWorker.made[1].received).toHaveLength(1);
  });

  it('is not started without the host key', () => {
    configureIpc({ key: undefined as unknown as string });
    prepareTagReader();
    expect(FakeWorker.made).toHaveLength(0);
  });
});

describe('folder reads waiting for a slot', () => {
  const item = (name: string) => ({ href: `file://${at(name)}`, sourceRef: at(name), sourceTrackId: name, sourceType: 'filesystem' as const });
  const context = { sourceId: 'folder', libraryId: 'lib' };

  it('go to the reader together, each folder keeping its own files in order and its own failures', async () => {
    // One file per folder, as in the fast pass; one folder larger than a call carries.
    const folders = Array.from({ length: READS_IN_FLIGHT + 24 }, (_, i) => [item(i % 2 ? 'b.flac' : 'a.flac')]);
    folders[READS_IN_FLIGHT + 3] = [item('broken.flac')];
    folders[READS_IN_FLIGHT + 5] = Array.from({ length: FILES_PER_CALL + 8 }, (_, i) => item(i % 3 ? 'a.flac' : 'b.flac'));
    const reads = await Promise.all(folders.map((items) => readFolderTracks({ items, context })));
    reads.forEach((read, i) => {
      const expected = folders[i].map((f) => ({ 'a.flac': 'One', 'b.flac': 'Two' })[f.sourceTrackId]).filter(Boolean);
      expect(read.read.map((r) => r.result.common.title)).toEqual(expected);
      expect(read.failed).toBe(folders[i].length - expected.length);
    });
    const requests = FakeWorker.made.flatMap((w) => w.received);
    expect(requests.flatMap((r) => r.paths)).toHaveLength(folders.flat().length);
    expect(requests.length).toBeLessThan(folders.length);
    // A request carries at most one call's files, unless one folder alone holds more.
    expect(requests.filter((r) => r.paths.length > FILES_PER_CALL).map((r) => r.paths.length)).toEqual([FILES_PER_CALL + 8]);
  });
});
