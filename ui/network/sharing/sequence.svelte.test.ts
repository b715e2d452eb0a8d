import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSequence, type Sequence, type Step } from './sequence.svelte';

interface Ctx {
  src: string;
  seen?: string[];
  size?: number;
}

/** A step whose work waits until the test lets it go (or fails it). */
function gate() {
  let open!: (value?: unknown) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise((resolve, reject) => ((open = resolve), (fail = reject)));
  return { promise, open, fail };
}

const labels = (name: string) => ({ pending: 'Pending...', active: `${name}...`, done: `${name} done` });

function steps(gates: ReturnType<typeof gate>[], seen: Ctx[][]): Step<Ctx>[] {
  return gates.map((g, i) => ({
    name: `S${i + 1}`,
    labels: labels(`S${i + 1}`),
    work: async (context: Ctx) => {
      seen[i] = [...(seen[i] ?? []), { ...context }];
      return g.promise;
    }
  }));
}

const view = (s: Sequence<Ctx>) => s.stages.map((stage) => `${stage.name}:${stage.status}:${stage.label}`);

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('a staged run', () => {
  it('runs the steps in order, each marked active then done, and gathers their results', async () => {
    const gates = [gate(), gate(), gate()];
    const seen: Ctx[][] = [];
    const sequence = createSequence<Ctx>({ steps: steps(gates, seen), contextName: 'TEST' });
    expect(sequence.stages.map((s) => s.progress)).toEqual([33, 67, 100]);
    expect(sequence.current.name).toBe('S1');

    const done = sequence.run({ src: 'a' });
    expect(view(sequence)).toEqual(['S1:active:S1...', 'S2:pending:Pending...', 'S3:pending:Pending...']);
    gates[0].open({ size: 3 });
    await vi.waitFor(() => expect(sequence.current.name).toBe('S2'));
    expect(view(sequence)[0]).toBe('S1:success:S1 done');
    gates[1].open('not an object');
    gates[2].open({ size: 4, seen: ['x'] });
    expect(await done).toBe(true);
    expect(seen.map((calls) => calls[0])).toEqual([{ src: 'a' }, { src: 'a', size: 3 }, { src: 'a', size: 3 }]);
    expect(sequence.isComplete).toBe(true);
    expect(sequence.current.name).toBe('S3');
    expect(sequence.error).toBe('');
  });

  it('stops at a failing step with its message; the later steps stay pending', async () => {
    const gates = [gate(), gate(), gate()];
    const sequence = createSequence<Ctx>({ steps: steps(gates, []), contextName: 'TEST' });
    const done = sequence.run({ src: 'a' });
    gates[0].open();
    await vi.waitFor(() => expect(sequence.current.name).toBe('S2'));
    gates[1].fail(new Error('HTTP 500'));
    expect(await done).toBe(false);
    expect(view(sequence)).toEqual(['S1:success:S1 done', 'S2:error:Failed', 'S3:pending:Pending...']);
    expect(sequence.current.name).toBe('S2');
    expect(sequence.error).toBe('HTTP 500');
    expect(sequence.isComplete).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('TEST | S2 failed |', 'HTTP 500');
  });

  it('shows a new run from scratch; the run it replaced is cancelled and changes nothing shown', async () => {
    const first = [gate(), gate()];
    const second = [gate(), gate()];
    let round = 0;
    const signals: AbortSignal[] = [];
    const sequence = createSequence<Ctx>({
      contextName: 'TEST',
      steps: [0, 1].map((i) => ({
        name: `S${i + 1}`,
        labels: labels(`S${i + 1}`),
        work: (_context: Ctx, { signal }: { signal: AbortSignal }) => {
          if (i === 0) signals.push(signal);
          return (round === 1 ? first : second)[i].promise;
        }
      }))
    });
    round = 1;
    const old = sequence.run({ src: 'old' });
    first[0].open();
    await vi.waitFor(() => expect(sequence.current.name).toBe('S2'));

    round = 2;
    const fresh = sequence.run({ src: 'new' });
    expect(signals[0].aborted).toBe(true);
    expect(signals[1].aborted).toBe(false);
    expect(view(sequence)).toEqual(['S1:active:S1...', 'S2:pending:Pending...']);

    first[1].fail(new Error('late failure of the old run'));
    expect(await old).toBe(false);
    expect(sequence.error).toBe('');
    expect(view(sequence)[0]).toBe('S1:active:S1...');

    second[0].open();
    second[1].open();
    expect(await fresh).toBe(true);
    expect(sequence.isComplete).toBe(true);
  });
});
