// Every console line of the page also goes to the native log.
import { listen } from '../platform/ipc';
import { log, type LogLevel } from '../platform/log';

const OPERATIONS = ['log', 'debug', 'info', 'warn', 'error'] as const;
type Operation = (typeof OPERATIONS)[number];

const LEVELS: Record<Operation, LogLevel> = { log: 1, debug: 2, info: 3, warn: 4, error: 5 };

/** The host's page-forwarding event of log records. */
export const LOG_RECORD_EVENT = 'log://log';

type ConsoleFn = (...args: unknown[]) => void;

/** The console operations as they were before forwarding: lines that came from the host go here. */
export const originalConsole = Object.fromEntries(
  OPERATIONS.map((op) => [op, console[op].bind(console)])
) as Record<Operation, ConsoleFn>;

export function formatConsoleArg(value: unknown): string {
  if (value === null || typeof value !== 'object') return String(value);
  if (value instanceof Error) return `Error: ${value.message} | Stack: ${value.stack || 'No stack trace'}`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch (error) {
    return `[Unserializable Object: ${(error as Error).message}]`;
  }
}

export function formatConsoleArgs(args: unknown[]): string {
  return args.map(formatConsoleArg).join(' ');
}

// eslint-disable-next-line no-control-regex
const TERMINAL_SEQUENCES = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

function operationFor(level: number): Operation {
  return OPERATIONS[Math.min(Math.max(Math.trunc(level), 1), 5) - 1] ?? 'log';
}

interface LogRecordPayload {
  level: number;
  message: string;
}

let installed = false;

export async function forwardConsoleToLog(): Promise<void> {
  if (installed) return;
  // Records from the host are printed with the original operations, so they are never sent back.
  await listen<LogRecordPayload>(LOG_RECORD_EVENT, ({ payload }) => {
    originalConsole[operationFor(payload.level)](String(payload.message).replace(TERMINAL_SEQUENCES, ''));
  });
  for (const op of OPERATIONS) {
    const original = originalConsole[op];
    console[op] = (...args: unknown[]) => {
      original(...args);
      const message = formatConsoleArgs(args);
      // Zero-delay timers keep the lines in the order they were printed.
      setTimeout(() => {
        log(LEVELS[op], message).catch(() => {});
      }, 0);
    };
  }
  installed = true;
}
