import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const captureError = vi.hoisted(() => vi.fn());
vi.mock('./analytics', () => ({ captureError }));

import {
  collect,
  ErrorQueue,
  errorMessage,
  errorQueue,
  failFast,
  failLate,
  guardedCall,
  iterateWith,
  pipeAsync,
  reduceWith,
  skip,
  withErrorReport
} from './errors';

beforeEach(() => {
  captureError.mockReset();
  errorQueue.clear();
});

describe('ErrorQueue', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps the last twenty entries in push order', () => {
    const queue = new ErrorQueue();
    for (let i = 1; i <= 21; i++) queue.push({ message: `m${i}` });
    expect(queue.list().map((e) => e.message)).toEqual(Array.from({ length: 20 }, (_, i) => `m${i + 2}`));
  });

  it('fills the defaults of an entry', () => {
    const queue = new ErrorQueue({ maxItems: 3 });
    const id = queue.push({ message: 'm' });
    expect(queue.snapshot()).toEqual([
      { id, message: 'm', type: 'warning', copyable: false, timestamp: expect.any(Number), context: undefined, onRetry: undefined, href: undefined, detail: undefined }
    ]);
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });

  it('dismisses by id, ignores unknown ids and clears', () => {
    const queue = new ErrorQueue();
    const a = queue.push({ message: 'a' });
    queue.push({ message: 'b' });
    queue.dismiss('no-such-id');
    expect(queue.list()).toHaveLength(2);
    queue.dismiss(a);
    expect(queue.list().map((e) => e.message)).toEqual(['b']);
    queue.clear();
    expect(queue.hasErrors()).toBe(false);
  });

  it('dismisses an entry with a timeout when it ends; one without stays', () => {
    vi.useFakeTimers();
    const queue = new ErrorQueue();
    queue.push({ message: 'timed', timeout: 3000 });
    queue.push({ message: 'kept' });
    vi.advanceTimersByTime(2999);
    expect(queue.list()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(queue.list().map((e) => e.message)).toEqual(['kept']);
  });

  it('tells subscribers about every change', () => {
    const queue = new ErrorQueue();
    const seen: number[] = [];
    const stop = queue.subscribe((list) => seen.push(list.length));
    const id = queue.push({ message: 'a' });
    queue.dismiss(id);
    stop();
    queue.push({ message: 'b' });
    expect(seen).toEqual([0, 1, 0]);
  });
});

describe('guardedCall', () => {
  it('runs the callbacks in order and passes the result through', async () => {
    const calls: string[] = [];
    const op = guardedCall(async (a: number, b: number) => a + b, {
      onStart: () => void calls.push('start'),
      onSuccess: (r) => void calls.push(`success ${r}`),
      onFinally: () => void calls.push('finally')
    });
    expect(await op(2, 3)).toBe(5);
    expect(calls).toEqual(['start', 'success 5', 'finally']);
  });

  it.each([
    ['the operation', {}, true],
    ['onStart', { onStart: () => Promise.reject(new Error('start')) }, false],
    ['onSuccess', { onSuccess: () => Promise.reject(new Error('success')) }, false]
  ])('yields null when %s fails', async (_, options, fails) => {
    const operation = vi.fn(async () => {
      if (fails) throw new Error('op');
      return 'value';
    });
    const onError = vi.fn();
    const onFinally = vi.fn();
    expect(await guardedCall(operation, { ...options, onError, onFinally })()).toBeNull();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onFinally).toHaveBeenCalledTimes(1);
  });

  it('does not run the operation when onStart fails', async () => {
    const operation = vi.fn();
    await guardedCall(operation, { onStart: () => { throw new Error('no'); } })();
    expect(operation).not.toHaveBeenCalled();
  });

  it('yields an empty result as it is, rethrows on request, and passes failures of onError on', async () => {
    expect(await guardedCall(async () => undefined)()).toBeUndefined();
    await expect(guardedCall(() => Promise.reject(new Error('x')), { rethrow: true })()).rejects.toThrow('x');
    await expect(
      guardedCall(() => Promise.reject(new Error('x')), { onError: () => { throw new Error('handler'); } })()
    ).rejects.toThrow('handler');
  });
});

describe('withErrorReport', () => {
  it.each([
    ['defaults', {}, new Error('disk full'), 'UNNAMED OPERATION | disk full', 'warn'],
    ['a context and level', { context: 'Import library', level: 'error' }, 'gone', 'IMPORT LIBRARY | gone', 'error'],
    ['a number', { context: 'scan' }, 42, 'SCAN | Undefined Error', 'warn'],
    ['null', { context: 'scan' }, null, 'SCAN | Undefined Error', 'warn']
  ])('reports and queues a failure with %s', async (_, options, failure, message, type) => {
    const result = await withErrorReport(() => Promise.reject(failure), options)();
    expect(result).toBeNull();
    expect(errorQueue.list().map(({ message, type }) => ({ message, type }))).toEqual([{ message, type }]);
    expect(captureError).toHaveBeenCalledWith(failure, {
      context: (options as { context?: string }).context ?? 'Unnamed Operation',
      error_level: type
    });
  });

  it('uses the queue it is given and leaves successes alone', async () => {
    const own = new ErrorQueue();
    expect(await withErrorReport(async () => 'ok', { errorQueue: own })()).toBe('ok');
    await withErrorReport(() => Promise.reject(new Error('x')), { errorQueue: own, context: 'reset' })();
    expect(own.list().map((e) => e.message)).toEqual(['RESET | x']);
    expect(errorQueue.hasErrors()).toBe(false);
  });

  it('rethrows after reporting when asked', async () => {
    await expect(withErrorReport(() => Promise.reject(new Error('x')), { rethrow: true })()).rejects.toThrow('x');
    expect(errorQueue.list()).toHaveLength(1);
  });
});

describe('errorMessage', () => {
  it.each([
    ['text', 'text'],
    [new Error('m'), 'm'],
    [{ message: 'obj' }, 'obj'],
    [{ message: '' }, 'Undefined Error'],
    [undefined, 'Undefined Error']
  ])('errorMessage(%s) is %s', (value, text) => {
    expect(errorMessage(value)).toBe(text);
  });
});

describe('iterateWith', () => {
  const secondFails = async (item: number) => {
    if (item === 2) throw new Error('two');
    return item * 10;
  };

  it.each([
    [collect, [10, 30], 1, false],
    [failFast, [10], 0, { item: 2, error: new Error('two') }],
    [skip, [10, 30], 0, false],
    [failLate, [10, 30], 1, true]
  ])('with %o over three items where the second fails', async (strategy, results, errorCount, failure) => {
    const onFailure = vi.fn();
    const run = await iterateWith([1, 2, 3], secondFails, { strategy, onFailure });
    expect(run.results).toEqual(results);
    expect(run.errors).toHaveLength(errorCount);
    expect(run.failure).toEqual(failure);
    if (failure) expect(onFailure).toHaveBeenCalledWith(failure);
    else expect(onFailure).not.toHaveBeenCalled();
  });

  it('stops after take items, skips undefined results and passes the position', async () => {
    const step = vi.fn(async (item: number, index: number) => (item === 1 ? undefined : `${item}@${index}`));
    const run = await iterateWith([1, 2, 3, 4, 5], step, { take: 2 });
    expect(step).toHaveBeenCalledTimes(2);
    expect(run.results).toEqual(['2@1']);
  });

  it('can take the sequence later, also an asynchronous one', async () => {
    async function* items() {
      yield 'a';
      yield 'b';
    }
    const later = iterateWith(async (item: string) => item.toUpperCase());
    expect((await later(items())).results).toEqual(['A', 'B']);
  });

  it('counts a failing onProgress as a failure of the item and calls onError', async () => {
    const onError = vi.fn();
    const run = await iterateWith([1, 2], async (i: number) => i, {
      onProgress: (r) => {
        if (r === 2) throw new Error('progress');
      },
      onError
    });
    expect(run.results).toEqual([1]);
    expect(run.errors.map((e) => e.item)).toEqual([2]);
    expect(onError).toHaveBeenCalledTimes(1);
  });
});

describe('reduceWith', () => {
  const addUnlessTwo = async (acc: number, item: number) => {
    if (item === 2) throw new Error('two');
    return acc + item;
  };

  it('folds with the accumulator after each step', async () => {
    expect(await reduceWith([1, 2, 3], async (a: number, b: number) => a + b, 0)).toEqual({ results: [1, 3, 6], errors: [], failure: null });
  });

  it.each([
    [failFast, [1], 1, 'stop'],
    [collect, [1, 4], 1, null],
    [skip, [1, 4], 0, null],
    [failLate, [1, 4], 1, true]
  ])('with %o keeps the accumulator over a failure', async (strategy, results, errorCount, failure) => {
    const onError = vi.fn();
    const run = await reduceWith([1, 2, 3], addUnlessTwo, 0, { strategy, onError });
    expect(run.results).toEqual(results);
    expect(run.errors).toHaveLength(errorCount);
    expect(onError).toHaveBeenCalledTimes(1);
    if (failure === 'stop') expect(run.failure).toEqual({ item: 2, error: new Error('two') });
    else expect(run.failure).toBe(failure);
  });
});

describe('pipeAsync', () => {
  it('chains steps, goes on past null and stops at undefined', async () => {
    expect(await pipeAsync(async (x: number) => x + 1, (x: number) => x * 2)(Promise.resolve(1))).toBe(4);
    const after = vi.fn((x: unknown) => x);
    expect(await pipeAsync(() => null, after)(1)).toBeNull();
    expect(after).toHaveBeenCalledWith(null);
    const never = vi.fn();
    expect(await pipeAsync(() => undefined, never)(1)).toBeUndefined();
    expect(never).not.toHaveBeenCalled();
  });

  it('passes a failing step on', async () => {
    await expect(pipeAsync(() => Promise.reject(new Error('bad')))(1)).rejects.toThrow('bad');
  });
});
