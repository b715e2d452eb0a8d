// Dock entries and the home action shared by the dock and the top bar.
import { goto } from '$app/navigation';

export type DockKey = 'home' | 'browse' | 'queue' | 'history' | 'libraries' | 'settings';

export interface DockEntry {
  key: DockKey;
  href: string;
  /** Font Awesome classes; the libraries entry draws FolderIcon instead. */
  icon?: string;
}

const ENTRIES: readonly DockEntry[] = [
  { key: 'home', href: '/app', icon: 'fas fa-house' },
  { key: 'browse', href: '/app/browse', icon: 'fas fa-compact-disc' },
  { key: 'queue', href: '/app/queue', icon: 'fas fa-list' },
  { key: 'history', href: '/app/history', icon: 'fas fa-clock-rotate-left' },
  { key: 'libraries', href: '/app/libraries' },
  { key: 'settings', href: '/app/settings', icon: 'fas fa-gear' }
];

/** History shows only in the wide dock, and only while the feature is on. */
export function dockEntries({ wide, historyEnabled }: { wide: boolean; historyEnabled: boolean }): DockEntry[] {
  return ENTRIES.filter((entry) => entry.key !== 'history' || (wide && historyEnabled));
}

export const FOCUS_SEARCH = 'focus-search';
export const FOCUS_HISTORY = 'focus-history';

/** On the home screen Home focuses the search box instead of navigating. */
export function homeAction(pathname: string, navigate: (href: string) => unknown = goto): void {
  if (pathname === '/app') globalThis.dispatchEvent(new Event(FOCUS_SEARCH));
  else void navigate('/app');
}
