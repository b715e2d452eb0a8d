// Bounds of the preference fields: an empty field counts as 0 and so stores the lower bound.
export const THRESHOLD_BOUNDS = { min: 1, max: 100 } as const;
export const MAX_ENTRIES_BOUNDS = { min: 100, max: 25000, step: 1000 } as const;

export function clampField(value: number | null | undefined, { min, max }: { min: number; max: number }): number {
  const typed = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.min(max, Math.max(min, typed));
}

export const LOCALE_LABELS: Readonly<Record<string, string>> = { en: 'English', it: 'Italiano' };

export function localeLabel(code: string): string {
  return LOCALE_LABELS[code] ?? code.toUpperCase();
}

/** Scrolls once to the element the address's fragment names; none found leaves the page as it is. */
export function scrollToFragment(hash: string, lookup: (id: string) => { scrollIntoView(options: ScrollIntoViewOptions): void } | null): void {
  const id = decodeURIComponent(hash.replace(/^#/, ''));
  if (id === '') return;
  lookup(id)?.scrollIntoView({ behavior: 'smooth' });
}
