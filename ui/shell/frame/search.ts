// Where typing in the search box leads.
export interface SearchNavigation {
  href: string;
  /** Typing on the search screen replaces its entry rather than adding one. */
  replaceState: boolean;
}

export const SEARCH_PATH = '/app/search';
export const SEARCH_DEBOUNCE_MS = 500;

export function searchNavigation(text: string, url: URL): SearchNavigation | null {
  if (text === (url.searchParams.get('q') ?? '')) return null;
  const onSearch = url.pathname === SEARCH_PATH;
  if (text === '') return onSearch ? { href: '/app', replaceState: true } : null;
  const next = new URL(url);
  next.pathname = SEARCH_PATH;
  next.searchParams.set('q', text);
  return { href: `${next.pathname}${next.search}`, replaceState: onSearch };
}

/** The five fixed example artists of the suggestion list. */
export const SUGGESTIONS = ['Miles Davis', 'Nina Simone', 'Radiohead', 'Daft Punk', 'Ennio Morricone'] as const;

export const SUGGESTION_ID_PREFIX = 'search-history-item-';
