import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createVolumeControl } from './volume';

function rig(start: number) {
  let volume = start;
  const events: string[] = [];
  const control = createVolumeControl({
    changeVolume: async (step) => {
      const before = volume;
      volume = Math.min(100, Math.max(0, volume + step));
      events.push(`change ${step}`);
      return { before, after: volume };
    },
    setVolume: (value) => events.push(`set ${value}`),
    show: () => events.push('show'),
    hide: () => events.push('hide')
  });
  return { control, events, volume: () => volume };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('volume keys', () => {
  it.each([
    ['Alt+= at 99', 99, 2, 100],
    ['Alt+- at 1', 1, -2, 0]
  ])('%s ends at %i', async (_, start, step, end) => {
    const { control, events } = rig(start);
    control.request(step);
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual(['show', `change ${step}`, `set ${end}`]);
  });

  it('runs the first and the last of presses within 20 ms of each other', async () => {
    const { control, events, volume } = rig(50);
    control.request(2);
    await vi.advanceTimersByTimeAsync(10);
    control.request(2);
    await vi.advanceTimersByTimeAsync(10);
    control.request(2);
    await vi.advanceTimersByTimeAsync(19);
    expect(events.filter((e) => e.startsWith('change'))).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(events.filter((e) => e.startsWith('change'))).toHaveLength(2);
    expect(volume()).toBe(54);
  });

  it.each([
    ['a single change', [0], 1250],
    // Hiding is scheduled at 0 and 500 (the one at 300 falls in the throttle): 500 + 1250.
    ['a quick series', [0, 300, 500], 1750]
  ])('hides after %s at %i ms', async (_, presses, hiddenAt) => {
    const { control, events } = rig(50);
    let now = 0;
    for (const at of presses) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      control.request(2);
    }
    await vi.advanceTimersByTimeAsync(hiddenAt - now - 1);
    expect(events).not.toContain('hide');
    await vi.advanceTimersByTimeAsync(1);
    expect(events.at(-1)).toBe('hide');
  });

  it('keeps the overlay shown when the change fails', async () => {
    const events: string[] = [];
    const control = createVolumeControl({
      changeVolume: async () => Promise.reject(new Error('renderer gone')),
      setVolume: () => events.push('set'),
      show: () => events.push('show'),
      hide: () => events.push('hide')
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    control.request(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(events).toEqual(['show']);
  });
});
