import { describe, expect, it } from 'vitest';
import { createLimiter } from './limit';

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('createLimiter', () => {
  it('runs at most its width at once, also when jobs end together and new ones come in as they end', async () => {
    const limit = createLimiter(2);
    let running = 0;
    let most = 0;
    // Every running job waits on one gate, so that opening it ends them all at the same moment.
    let open = () => {};
    let gate = new Promise<void>((resolve) => (open = resolve));
    const job = () =>
      limit(async () => {
        running++;
        most = Math.max(most, running);
        await gate;
        running--;
      });
    let left = 40;
    const chain = async (): Promise<void> => {
      while (left-- > 0) await job();
    };
    const all = Promise.all(Array.from({ length: 4 }, chain));
    while (left > 0) {
      await pause(1);
      const opening = open;
      gate = new Promise<void>((resolve) => (open = resolve));
      opening();
    }
    open();
    await all;
    expect(most).toBe(2);
  });

  it('starts waiting jobs in the order they came, and a failing job frees its slot', async () => {
    const limit = createLimiter(1);
    const started: string[] = [];
    const job = (name: string, fail = false) =>
      limit(async () => {
        started.push(name);
        await pause(1);
        if (fail) throw new Error(`${name} failed`);
        return name;
      });
    const outcomes = await Promise.all(['a', 'b', 'c', 'd'].map((name) => job(name, name === 'a').catch((e: Error) => e.message)));
    expect(outcomes).toEqual(['a failed', 'b', 'c', 'd']);
    expect(started).toEqual(['a', 'b', 'c', 'd']);
  });

  it('refuses a width below one', () => {
    expect(() => createLimiter(0)).toThrow('Invalid limit: 0');
  });
});
