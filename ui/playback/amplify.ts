// Texts of the amplification debug page.

export function dbLabel(db: number): string {
  return `${db > 0 ? '+' : ''}${db} dB`;
}

export function normalizedLabel(percent: number): string {
  return `amplify_normalized — ${(percent / 100).toFixed(2)}`;
}
