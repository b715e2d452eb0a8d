// Volume keys: a 20 ms gate on the changes and the overlay's hide timing.
export const VOLUME_STEP = 2;
export const GATE_MS = 20;
export const HIDE_THROTTLE_MS = 400;
export const HIDE_AFTER_MS = 1250;

export interface VolumeControlServices {
  changeVolume(step: number): Promise<{ before: number; after: number }>;
  setVolume(volume: number): void;
  show(): void;
  hide(): void;
}

/**
 * The first change of a burst runs at once; one within 20 ms of the previous restarts the gate,
 * and only the last of those runs when it opens. Hiding is scheduled at most once per 400 ms,
 * each time 1250 ms ahead.
 */
export function createVolumeControl({ changeVolume, setVolume, show, hide }: VolumeControlServices) {
  let gate: ReturnType<typeof setTimeout> | undefined;
  let pending: number | undefined;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  let throttled = false;

  function scheduleHide() {
    if (throttled) return;
    throttled = true;
    setTimeout(() => (throttled = false), HIDE_THROTTLE_MS);
    clearTimeout(hideTimer);
    hideTimer = setTimeout(hide, HIDE_AFTER_MS);
  }

  async function run(step: number) {
    show();
    try {
      const { after } = await changeVolume(step);
      setVolume(after);
      scheduleHide();
    } catch (failure) {
      // The overlay stays with the old value until a later change.
      console.warn('VOLUME |', failure);
    }
  }

  function request(step: number) {
    if (gate === undefined) void run(step);
    else {
      pending = step;
      clearTimeout(gate);
    }
    gate = setTimeout(() => {
      gate = undefined;
      if (pending === undefined) return;
      const step = pending;
      pending = undefined;
      void run(step);
    }, GATE_MS);
  }

  function dispose() {
    clearTimeout(gate);
    clearTimeout(hideTimer);
  }

  return { request, dispose };
}
