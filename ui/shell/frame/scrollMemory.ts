// The main content area's scroll offset per route pattern, restored only on back and forward.
export const RESTORE_DELAY_MS = 200;

export function createScrollMemory() {
  const offsets = new Map<string, number>();
  let restore: ReturnType<typeof setTimeout> | undefined;
  return {
    leave(routeId: string | null | undefined, offset: number): void {
      if (routeId) offsets.set(routeId, offset);
    },
    arrive(routeId: string | null | undefined, type: string, scroll: (offset: number) => void): void {
      if (type !== 'popstate' || !routeId) return;
      const offset = offsets.get(routeId);
      if (offset === undefined) return;
      clearTimeout(restore);
      restore = setTimeout(() => scroll(offset), RESTORE_DELAY_MS);
    },
    dispose(): void {
      clearTimeout(restore);
    }
  };
}
