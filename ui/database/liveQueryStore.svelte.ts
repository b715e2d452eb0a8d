// A live database query as reactive state for components.
import { liveQuery } from 'dexie';
import { untrack } from 'svelte';

export interface LiveQueryState<T> {
  readonly current: T | undefined;
  readonly isLoading: boolean;
  readonly error: unknown;
}

/**
 * Runs `query` as a live query: answered again whenever the tables it read change, and started
 * afresh whenever a reactive value read by `dependencies` changes or the owner goes away.
 * Must be called where effects may be created (a component's set-up or an effect root).
 */
export function liveQueryStore<T>(
  query: () => T | Promise<T>,
  dependencies: () => unknown = () => undefined
): LiveQueryState<T> {
  const state = $state<{ current: T | undefined; isLoading: boolean; error: unknown }>({
    current: undefined,
    isLoading: true,
    error: undefined
  });
  $effect(() => {
    dependencies();
    const subscription = untrack(() =>
      liveQuery(query).subscribe({
        next(value) {
          state.error = undefined;
          if (value === undefined) {
            state.isLoading = true;
          } else {
            state.current = value;
            state.isLoading = false;
          }
        },
        error(error) {
          state.error = error;
          state.isLoading = false;
        }
      })
    );
    return () => subscription.unsubscribe();
  });
  return state;
}
