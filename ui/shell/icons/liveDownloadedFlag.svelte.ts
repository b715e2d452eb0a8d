// Whether an item has a download record, as live state for the screens that mark offline items.
import { liveQueryStore, type LiveQueryState } from '../../database/liveQueryStore.svelte';
import type { DownloadRecord } from '../../database/db';
import { isDownloaded } from '../../database/queries';

type DownloadType = DownloadRecord['type'];

/** `current` is unset until the first answer; the lookup itself uses the id alone. */
export function liveDownloadedFlag(itemId: () => string, type: DownloadType | (() => DownloadType)): LiveQueryState<boolean> {
  const typeOf = typeof type === 'function' ? type : () => type;
  return liveQueryStore(
    () => isDownloaded({ itemId: itemId() }),
    () => [itemId(), typeOf()]
  );
}
