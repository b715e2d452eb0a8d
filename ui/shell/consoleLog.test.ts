import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const log = vi.hoisted(() => vi.fn(async (_level: number, _message: string) => {}));
vi.mock('../platform/log', () => ({ log }));
const listeners = vi.hoisted(() => new Map<string, (m: { payload: unknown }) => void>());
vi.mock('../platform/ipc', () => ({
  listen: vi.fn(async (event: string, handler: (m: { payload: unknown }) => void) => {
    listeners.set(event, handler);
    return () => {};
  })
}));

const OPS = ['log', 'debug', 'info', 'warn', 'error'] as const;
const saved = Object.fromEntries(OPS.map((op) => [op, console[op]]));
type Printer = ReturnType<typeof vi.fn<(...args: unknown[]) => void>>;
let printed: Record<string, Printer>;

async function install() {
  printed = Object.fromEntries(OPS.map((op) => [op, vi.fn<(...args: unknown[]) => void>()]));
  for (const op of OPS) console[op] = printed[op];
  vi.resetModules();
  const module = await import('./consoleLog');
  await module.forwardConsoleToLog();
  return module;
}

beforeEach(() => {
  vi.useFakeTimers();
  log.mockClear();
  listeners.clear();
});

afterEach(() => {
  vi.useRealTimers();
  for (const op of OPS) console[op] = saved[op];
});

describe('formatting console arguments', () => {
  const cycle: Record<string, unknown> = { name: 'loop' };
  cycle.self = cycle;
  const noStack = new TypeError('bad type');
  noStack.stack = '';

  it.each([
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a number', 4.5, '4.5'],
    ['a boolean', false, 'false'],
    ['a text', 'IMPORT LIBRARY |', 'IMPORT LIBRARY |'],
    ['a list', [1, 'a'], '[1,"a"]'],
    ['an object', { a: { b: null } }, '{"a":{"b":null}}'],
    ['an error without stack', noStack, 'Error: bad type | Stack: No stack trace']
  ])('writes %s as text', async (_, value, text) => {
    const { formatConsoleArg } = await import('./consoleLog');
    expect(formatConsoleArg(value)).toBe(text);
  });

  it('writes an error with its stack and a cycle as unserializable', async () => {
    const { formatConsoleArg, formatConsoleArgs } = await import('./consoleLog');
    const error = new RangeError('out');
    expect(formatConsoleArg(error)).toBe(`Error: out | Stack: ${error.stack}`);
    expect(formatConsoleArg(cycle)).toMatch(/^\[Unserializable Object: [^]*circular[^]*\]$/i);
    expect(formatConsoleArgs(['Hooks Started:', { a: 1 }, 2])).toBe('Hooks Started: {"a":1} 2');
  });
});

describe('forwardConsoleToLog', () => {
  it('prints at once and forwards after the thread is free, at the mapped level, in order', async () => {
    await install();
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    console.log('trace line');
    console.debug('debug line');
    console.info('info', { n: 1 });
    console.warn('warn', null, undefined);
    console.error(cycle);
    expect(printed.info).toHaveBeenCalledWith('info', { n: 1 });
    expect(printed.error).toHaveBeenCalledWith(cycle);
    expect(log).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(log.mock.calls.map(([level, message]) => [level, message.slice(0, 24)])).toEqual([
      [1, 'trace line'],
      [2, 'debug line'],
      [3, 'info {"n":1}'],
      [4, 'warn null undefined'],
      [5, '[Unserializable Object: ']
    ]);
  });

  it('ignores a failed hand-over', async () => {
    await install();
    log.mockRejectedValueOnce('native host unavailable');
    console.warn('x');
    vi.runAllTimers();
    await vi.runAllTimersAsync();
    expect(printed.warn).toHaveBeenCalledWith('x');
  });

  it('prints records from the host through the original console and never sends them back', async () => {
    await install();
    const deliver = listeners.get('log://log')!;
    deliver({ payload: { level: 4, message: '\u001b[33mZelvic | [WARN] disk\u001b[0m' } });
    deliver({ payload: { level: 1, message: 'trace' } });
    vi.runAllTimers();
    expect(printed.warn).toHaveBeenCalledWith('Zelvic | [WARN] disk');
    expect(printed.log).toHaveBeenCalledWith('trace');
    expect(log).not.toHaveBeenCalled();
  });
});
