// Texts of the player widgets.
import { codecLabel } from '../shell/values';

/** A three-field time without hours loses its hour field: 00:03:07 and 0:03:07 show as 03:07. */
export function timeLabel(text: string | undefined | null): string {
  if (!text) return '';
  const fields = text.split(':');
  if (fields.length === 3 && (text.startsWith('00') || text.startsWith('0:'))) return text.slice(text.indexOf(':') + 1);
  return text;
}

export interface CodecFacts {
  codec?: string;
  sampleRate?: number;
  bitRate?: number;
}

/** "FLAC - 44.1KHz - 921Kbits"; empty without an entry. */
export function codecLine(entry: CodecFacts | undefined): string {
  if (!entry) return '';
  const khz = ((entry.sampleRate ?? 0) / 1000).toFixed(1);
  const kbits = Math.trunc((entry.bitRate ?? 0) / 1000);
  return `${codecLabel(entry.codec)} - ${khz}KHz - ${kbits}Kbits`;
}
