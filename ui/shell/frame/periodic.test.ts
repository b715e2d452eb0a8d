import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { historyProgress, startFrameTimers } from './periodic';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('frame timers', () => {
  it('skips poll ticks while the previous poll is still going', async () => {
    let release!: () => void;
    const pollPlayer = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const stop = startFrameTimers({ pollPlayer, checkAllLibraries: async () => {} });
    await vi.advanceTimersByTimeAsync(749);
    expect(pollPlayer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(3 * 750);
    expect(pollPlayer).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(750);
    expect(pollPlayer).toHaveBeenCalledTimes(2);
    stop();
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(pollPlayer).toHaveBeenCalledTimes(2);
  });

  it('prints a failed poll and polls again at the next tick', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pollPlayer = vi.fn().mockRejectedValueOnce(new Error('UPDATE STATE | Empty info is not acceptable.')).mockResolvedValue(undefined);
    const stop = startFrameTimers({ pollPlayer, checkAllLibraries: async () => {} });
    await vi.advanceTimersByTimeAsync(1500);
    expect(pollPlayer).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith('UPNP POLLING |', new Error('UPDATE STATE | Empty info is not acceptable.'));
    stop();
  });

  it('checks reachability every 5 s, the first time 5 s after the start, never twice at once', async () => {
    let release!: () => void;
    const checkAllLibraries = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const stop = startFrameTimers({ pollPlayer: async () => {}, checkAllLibraries });
    await vi.advanceTimersByTimeAsync(4999);
    expect(checkAllLibraries).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1 + 10000);
    expect(checkAllLibraries).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(checkAllLibraries).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('history progress', () => {
  it.each([
    ['half of the entry duration', '01:30', 180, '00:00', 90, 50],
    ['rounded', '00:10', 30, '00:00', 10, 33],
    ['at most 100', '05:00', 200, '00:00', 300, 100],
    ['the track duration when the entry has none', '01:00', 0, '02:00', 60, 50],
    ['the track duration when the entry duration is missing', '00:30', undefined, '01:00', 30, 50],
    ['0 % when both durations are 0', '00:30', 0, '00:00', 30, 0],
    ['a malformed elapsed time as 0', 'NOT_IMPLEMENTED', 180, '00:00', 0, 0],
    ['an empty elapsed time as 0', '', 180, '00:00', 0, 0],
    ['a malformed track duration as 0', '00:30', 0, '--:--', 30, 0],
    ['hours', '1:00:00', 7200, '00:00', 3600, 50]
  ])('takes %s', (_, relTime, entryDuration, trackDuration, playbackDuration, playbackPercentage) => {
    expect(historyProgress(relTime, entryDuration, trackDuration)).toEqual({ playbackDuration, playbackPercentage });
  });
});
