/** The manifest link's address: the manifest inline as a data URL. */
export function manifestHref(manifest: unknown): string {
  return `data:application/manifest+json,${encodeURIComponent(JSON.stringify(manifest))}`;
}
