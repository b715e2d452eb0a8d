// The program's import links: "zelvic://import?src=" and a percent-encoded address.
const IMPORT_PREFIX = 'zelvic://import';

/** The `src` of the first text that begins with the import prefix; null when there is none. */
export function parseImportDeepLink(urls: unknown): string | null {
  const list = Array.isArray(urls) ? urls : [urls];
  const link = list.find((url): url is string => typeof url === 'string' && url.startsWith(IMPORT_PREFIX));
  if (link === undefined) return null;
  try {
    return new URL(link).searchParams.get('src');
  } catch {
    return null;
  }
}

/** The import link of a share's download address: every character but letters, digits and -_.!~*'() percent-encoded. */
export function buildImportDeepLink(url: string): string {
  return `${IMPORT_PREFIX}?src=${encodeURIComponent(url)}`;
}
