// Small value helpers shared by every area of the interface.

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** Seconds as hh:mm:ss (hours grow past two digits when needed). */
export function formatHms(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return `${twoDigits(h)}:${twoDigits(m)}:${twoDigits(s)}`;
}

/** "h:m:s", "m:s" or "s" to seconds; a part that is not a number gives NaN. */
export function parseHms(text: string | null | undefined): number {
  if (!text) return 0;
  const parts = text.split(':').reverse();
  let total = 0;
  let factor = 1;
  for (const part of parts) {
    total += Number(part) * factor;
    factor *= 60;
  }
  return total;
}

/** A rounded duration: "42 min" or "1 hr 5 min". */
export function formatMinutes(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} hr ${minutes % 60} min`;
}

/** The short label of a codec description as the tag reader gives it. */
export function codecLabel(codec: string | null | undefined): string {
  if (!codec) return '';
  const lower = codec.toLowerCase();
  if (lower.includes('mpeg') && lower.includes('layer 3')) return 'MP3';
  if (lower.includes('flac')) return 'FLAC';
  if (lower.includes('alac')) return 'ALAC';
  if (lower.includes('aac')) return 'AAC';
  return codec.toUpperCase();
}

// String.fromCharCode with a spread argument overflows the stack on large arrays.
const BASE64_SLICE = 8192;

export function bytesToBase64(bytes: Uint8Array | ArrayLike<number>): string {
  const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...view.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

export function hostnameOf(url: string): string | undefined {
  try {
    return new URL(url).hostname;
  } catch (error) {
    console.error('Invalid URL:', error);
    return undefined;
  }
}

export function assertNonEmptyString(value: unknown, name: string): string {
  if (typeof value === 'string' && value.trim() !== '') return value;
  throw new Error(`Assertion failed: ${name} must be a non-empty string`);
}

export function randomInt({ max = 1000000, positive = true }: { max?: number; positive?: boolean } = {}): number {
  const n = Math.floor(Math.random() * max);
  return positive ? Math.abs(n) : n;
}

export function toArray<T>(value: T | T[]): T[] {
  return Array.isArray(value) ? value : [value];
}

export function toMap<T>(object: Record<string, T>): Map<string, T> {
  return new Map(Object.entries(object));
}
