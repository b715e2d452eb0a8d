// Stand-in until the live download flag lands.
import { liveQueryStore, type LiveQueryState } from '../../database/liveQueryStore.svelte';
import { isDownloaded } from '../../sources/downloads.svelte';

export function liveDownloadedFlag(itemId: () => string | undefined, type: 'album' | 'track'): LiveQueryState<boolean> {
  return liveQueryStore(
    () => {
      const id = itemId();
      return id === undefined ? false : isDownloaded({ itemId: id });
    },
    () => [itemId(), type]
  );
}
