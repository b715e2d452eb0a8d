// Failures of user-started work never reach the screen as exceptions: they run guarded, are
// reported, and show up as alerts in an error queue.
import { nanoid } from 'nanoid';
import { captureError } from './analytics';

// ---- alert queue ----

export interface ErrorEntry {
  id: string;
  message: string;
  /** Alert kind; drawn as "alert alert-" + type. */
  type: string;
  context?: string;
  onRetry?: () => unknown;
  href?: string;
  detail?: string;
  copyable: boolean;
  timestamp: number;
}

export interface PushOptions {
  message: string;
  type?: string;
  /** Milliseconds until the entry dismisses itself; 0 keeps it. */
  timeout?: number;
  context?: string;
  onRetry?: () => unknown;
  href?: string;
  detail?: string;
  copyable?: boolean;
}

type Subscriber = (list: readonly ErrorEntry[]) => void;

/** A bounded list of alerts, oldest first. Follows the store contract, so views can subscribe. */
export class ErrorQueue {
  readonly maxItems: number;
  readonly #entries: ErrorEntry[] = [];
  readonly #subscribers = new Set<Subscriber>();

  constructor({ maxItems = 20 }: { maxItems?: number } = {}) {
    this.maxItems = maxItems;
  }

  push({ message, type = 'warning', timeout = 0, context, onRetry, href, detail, copyable = false }: PushOptions): string {
    const id = nanoid();
    this.#entries.push({ id, message, type, context, onRetry, href, detail, copyable, timestamp: Date.now() });
    if (this.#entries.length > this.maxItems) this.#entries.splice(0, this.#entries.length - this.maxItems);
    if (timeout > 0) setTimeout(() => this.dismiss(id), timeout);
    this.#notify();
    return id;
  }

  dismiss(id: string): void {
    const index = this.#entries.findIndex((entry) => entry.id === id);
    if (index < 0) return;
    this.#entries.splice(index, 1);
    this.#notify();
  }

  clear(): void {
    if (this.#entries.length === 0) return;
    this.#entries.length = 0;
    this.#notify();
  }

  /** The live list (for display). */
  list(): readonly ErrorEntry[] {
    return this.#entries;
  }

  snapshot(): ErrorEntry[] {
    return this.#entries.map((entry) => ({ ...entry }));
  }

  hasErrors(): boolean {
    return this.#entries.length > 0;
  }

  subscribe(run: Subscriber): () => void {
    this.#subscribers.add(run);
    run(this.#entries);
    return () => this.#subscribers.delete(run);
  }

  #notify(): void {
    for (const run of [...this.#subscribers]) run(this.#entries);
  }
}

/** The application-wide queue that the frame shows. */
export const errorQueue = new ErrorQueue();

// ---- guarded calls ----

export interface GuardOptions<R> {
  onStart?: () => unknown;
  onSuccess?: (result: R) => unknown;
  onError?: (error: unknown) => unknown;
  onFinally?: () => unknown;
  rethrow?: boolean;
}

function runDetached(fn: () => unknown): void {
  try {
    const outcome = fn();
    if (outcome instanceof Promise) outcome.catch((error) => console.error('GUARDED CALL | onFinally failed', error));
  } catch (error) {
    console.error('GUARDED CALL | onFinally failed', error);
  }
}

/** Wraps an operation so that it yields null instead of failing (unless `rethrow`). */
export function guardedCall<A extends unknown[], R>(
  operation: (...args: A) => R | Promise<R>,
  { onStart, onSuccess, onError, onFinally, rethrow = false }: GuardOptions<Awaited<R>> = {}
): (...args: A) => Promise<Awaited<R> | null> {
  return async (...args: A): Promise<Awaited<R> | null> => {
    try {
      try {
        if (onStart) await onStart();
        const result: Awaited<R> = await operation(...args);
        if (onSuccess) await onSuccess(result);
        return result;
      } catch (error) {
        if (onError) await onError(error);
        if (rethrow) throw error;
        return null;
      }
    } finally {
      if (onFinally) runDetached(onFinally);
    }
  };
}

export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  const message = (error as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string' && message !== '') return message;
  return 'Undefined Error';
}

export interface ReportOptions<R> extends Omit<GuardOptions<R>, 'onError'> {
  context?: string;
  level?: string;
  errorQueue?: ErrorQueue;
}

/** A guarded operation whose failure is reported to analytics and queued as one alert. */
export function withErrorReport<A extends unknown[], R>(
  operation: (...args: A) => R | Promise<R>,
  { context = 'Unnamed Operation', level = 'warn', errorQueue: queue = errorQueue, ...rest }: ReportOptions<Awaited<R>> = {}
): (...args: A) => Promise<Awaited<R> | null> {
  return guardedCall(operation, {
    ...rest,
    onError: (error) => {
      captureError(error, { context, error_level: level });
      queue.push({ message: `${context.toUpperCase()} | ${errorMessage(error)}`, type: level });
      return null;
    }
  });
}

// ---- iteration ----

export interface Strategy {
  readonly name: 'failFast' | 'collect' | 'failLate' | 'skip';
}

export const failFast: Strategy = Object.freeze({ name: 'failFast' });
export const collect: Strategy = Object.freeze({ name: 'collect' });
export const failLate: Strategy = Object.freeze({ name: 'failLate' });
export const skip: Strategy = Object.freeze({ name: 'skip' });

export interface ItemFailure<T> {
  item: T;
  error: unknown;
}

export type Sequence<T> = Iterable<T> | AsyncIterable<T>;

export interface IterateOptions<T, R> {
  strategy?: Strategy;
  take?: number;
  onProgress?: (result: Awaited<R>) => unknown;
  onError?: (error: unknown) => unknown;
  onFailure?: (failure: ItemFailure<T> | true) => unknown;
}

export interface IterateResult<T, R> {
  results: Awaited<R>[];
  errors: ItemFailure<T>[];
  failure: ItemFailure<T> | boolean;
}

/** Under `failLate` a run with recorded failures fails at its end. */
async function lateFailure<T>(
  strategy: Strategy,
  errors: ItemFailure<T>[],
  onFailure: ((failure: ItemFailure<T> | true) => unknown) | undefined
): Promise<boolean> {
  if (strategy.name !== 'failLate' || errors.length === 0) return false;
  if (onFailure) await onFailure(true);
  return true;
}

type Step<T, R> = (item: T, index: number) => R | Promise<R>;

async function iterate<T, R>(
  sequence: Sequence<T>,
  step: Step<T, R>,
  { strategy = collect, take, onProgress, onError, onFailure }: IterateOptions<T, R>
): Promise<IterateResult<T, R>> {
  const guarded = guardedCall(step, { onSuccess: onProgress, onError, rethrow: true });
  const results: Awaited<R>[] = [];
  const errors: ItemFailure<T>[] = [];
  let index = 0;
  for await (const item of sequence) {
    if (take !== undefined && index >= take) break;
    const position = index++;
    try {
      const result = (await guarded(item, position)) as Awaited<R>;
      if (result !== undefined) results.push(result);
    } catch (error) {
      if (strategy.name === 'failFast') {
        const failure = { item, error };
        if (onFailure) await onFailure(failure);
        return { results, errors, failure };
      }
      if (strategy.name !== 'skip') errors.push({ item, error });
    }
  }
  return { results, errors, failure: await lateFailure(strategy, errors, onFailure) };
}

/**
 * Runs `step` over the items one at a time under a failure strategy. Given only a step and
 * options, returns an operation that takes the sequence later.
 */
export function iterateWith<T, R>(sequence: Sequence<T>, step: Step<T, R>, options?: IterateOptions<T, R>): Promise<IterateResult<T, R>>;
export function iterateWith<T, R>(step: Step<T, R>, options?: IterateOptions<T, R>): (sequence: Sequence<T>) => Promise<IterateResult<T, R>>;
export function iterateWith<T, R>(
  first: Sequence<T> | Step<T, R>,
  second?: Step<T, R> | IterateOptions<T, R>,
  third?: IterateOptions<T, R>
): Promise<IterateResult<T, R>> | ((sequence: Sequence<T>) => Promise<IterateResult<T, R>>) {
  if (typeof first === 'function') {
    const step = first;
    const options = (second as IterateOptions<T, R> | undefined) ?? {};
    return (sequence: Sequence<T>) => iterate(sequence, step, options);
  }
  return iterate(first, second as Step<T, R>, third ?? {});
}

export interface ReduceOptions<T> {
  strategy?: Strategy;
  onError?: (error: unknown) => unknown;
  onFailure?: (failure: ItemFailure<T> | true) => unknown;
}

export interface ReduceResult<T, A> {
  results: A[];
  errors: ItemFailure<T>[];
  failure: ItemFailure<T> | true | null;
}

/** Folds the items asynchronously; a failed step leaves the accumulator unchanged. */
export async function reduceWith<T, A>(
  sequence: Sequence<T>,
  step: (accumulator: A, item: T) => A | Promise<A>,
  initial: A,
  { strategy = failFast, onError, onFailure }: ReduceOptions<T> = {}
): Promise<ReduceResult<T, A>> {
  let accumulator = initial;
  const results: A[] = [];
  const errors: ItemFailure<T>[] = [];
  for await (const item of sequence) {
    try {
      accumulator = await step(accumulator, item);
      results.push(accumulator);
    } catch (error) {
      if (onError) await onError(error);
      if (strategy.name === 'failFast') {
        const failure = { item, error };
        if (onFailure) await onFailure(failure);
        errors.push(failure);
        return { results, errors, failure };
      }
      if (strategy.name !== 'skip') errors.push({ item, error });
    }
  }
  return { results, errors, failure: (await lateFailure(strategy, errors, onFailure)) || null };
}

type PipeStep = (value: any) => unknown; // eslint-disable-line @typescript-eslint/no-explicit-any

/** Chains asynchronous steps; an undefined value ends the chain early. */
export function pipeAsync(...steps: PipeStep[]): (start: unknown) => Promise<any> { // eslint-disable-line @typescript-eslint/no-explicit-any
  return async (start) => {
    let value = await start;
    for (const step of steps) {
      if (value === undefined) return undefined;
      value = await step(value);
    }
    return value;
  };
}
