// The native log, for page code: each record becomes one line of the host's log
// (standard output and Zelvic.log) when its level passes the host's filter (Info and above).
import { invoke } from './ipc';

/** 1 Trace, 2 Debug, 3 Info, 4 Warn, 5 Error: the numbers the host's log command takes. */
export type LogLevel = 1 | 2 | 3 | 4 | 5;

export const LogLevel = {
  Trace: 1,
  Debug: 2,
  Info: 3,
  Warn: 4,
  Error: 5
} as const satisfies Record<string, LogLevel>;

/** Where a record comes from; the host accepts these but does not show them. */
export interface LogDetails {
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string | undefined>;
}

export async function log(level: LogLevel, message: string, details: LogDetails = {}): Promise<void> {
  const { location, file, line, keyValues } = details;
  await invoke('plugin:log|log', { level, message, location, file, line, keyValues });
}

export const trace = (message: string, details?: LogDetails) => log(LogLevel.Trace, message, details);
export const debug = (message: string, details?: LogDetails) => log(LogLevel.Debug, message, details);
export const info = (message: string, details?: LogDetails) => log(LogLevel.Info, message, details);
export const warn = (message: string, details?: LogDetails) => log(LogLevel.Warn, message, details);
export const error = (message: string, details?: LogDetails) => log(LogLevel.Error, message, details);
