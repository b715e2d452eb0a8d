// Import links handed to the program: "zelvic://import?src=..." opens the import screen.
import { parseImportDeepLink } from '../../network/importLink';

export function handleImportLinks(urls: string[], navigate: (href: string) => unknown): void {
  console.info('DEEPLINK | URLs |', urls);
  const src = parseImportDeepLink(urls);
  if (src === null) {
    console.warn('DEEPLINK |', 'No source URL found in link');
    return;
  }
  const href = `/app/import?src=${encodeURIComponent(src)}`;
  console.info('DEEPLINK | Redirect |', href);
  void navigate(href);
}

export interface LinkServices {
  onOpenUrl(handler: (urls: string[]) => void): Promise<unknown>;
  getCurrent(): Promise<string[] | null>;
  navigate(href: string): unknown;
}

/**
 * Subscribes to links of later launches, then asks once for the link this launch was given, so
 * that a first launch by link is not lost.
 */
export async function subscribeImportLinks({ onOpenUrl, getCurrent, navigate }: LinkServices): Promise<void> {
  await onOpenUrl((urls) => handleImportLinks(urls, navigate));
  const current = await getCurrent();
  if (current && current.length > 0) handleImportLinks(current, navigate);
}

export interface StartTaskServices extends LinkServices {
  runImport(): Promise<unknown>;
}

/** The /app layout's start task: links first, then the sync of pending folders on the desktop. */
export async function runStartTask({ platform, isDesktop }: { platform?: string; isDesktop?: boolean }, services: StartTaskServices): Promise<void> {
  if (!platform) return;
  await subscribeImportLinks(services);
  if (isDesktop) void services.runImport();
}
