// A small staged runner: named steps run one after the other, each shown with its status, label
// and the progress it stands for. Every run has stages of its own, so a run that a newer one
// replaced goes on unseen and cannot touch what the screen shows.
import { errorMessage } from '../../shell/errors';

export type StageStatus = 'pending' | 'active' | 'success' | 'error';

export interface Stage {
  id: number;
  name: string;
  label: string;
  status: StageStatus;
  progress: number;
}

export interface StepLabels {
  pending: string;
  active: string;
  done: string;
}

/** What a step's work gets besides the context: its run's cancellation. */
export interface RunControl {
  signal: AbortSignal;
}

export interface Step<C> {
  name: string;
  labels: StepLabels;
  /** A returned object joins the context, member by member. */
  work(context: C, control: RunControl): unknown;
}

export interface Sequence<C> {
  readonly stages: readonly Stage[];
  /** The first stage that is active or failed, else the first pending one, else the last. */
  readonly current: Stage;
  readonly error: string;
  readonly isComplete: boolean;
  /** Starts a new run (the one before it is cancelled); answers whether every stage succeeded. */
  run(context: C): Promise<boolean>;
  /** Cancels the current run: steps see their signal fire. */
  cancel(): void;
}

export const FAILED_LABEL = 'Failed';

class Run {
  stages: Stage[] = $state([]);
  error = $state('');
  readonly controller = new AbortController();

  constructor(steps: readonly Step<unknown>[]) {
    this.stages = steps.map((step, index) => ({
      id: index + 1,
      name: step.name,
      label: step.labels.pending,
      status: 'pending' as StageStatus,
      progress: Math.round(((index + 1) / steps.length) * 100)
    }));
  }
}

export function createSequence<C extends object>({ steps, contextName }: { steps: readonly Step<C>[]; contextName: string }): Sequence<C> {
  let latest = $state(new Run(steps as readonly Step<unknown>[]));

  return {
    get stages() {
      return latest.stages;
    },
    get current() {
      const { stages } = latest;
      return (
        stages.find((s) => s.status === 'active' || s.status === 'error') ?? stages.find((s) => s.status === 'pending') ?? stages[stages.length - 1]
      );
    },
    get error() {
      return latest.error;
    },
    get isComplete() {
      return latest.stages.every((s) => s.status === 'success');
    },
    async run(start: C): Promise<boolean> {
      latest.controller.abort();
      const run = new Run(steps as readonly Step<unknown>[]);
      latest = run;
      let context = { ...start } as C;
      for (const [index, step] of steps.entries()) {
        const stage = run.stages[index];
        stage.status = 'active';
        stage.label = step.labels.active;
        try {
          if (run.controller.signal.aborted) throw new Error('Cancelled.');
          const result = await step.work(context, { signal: run.controller.signal });
          if (result && typeof result === 'object') context = { ...context, ...result };
        } catch (failure) {
          run.error = errorMessage(failure);
          stage.status = 'error';
          stage.label = FAILED_LABEL;
          console.warn(`${contextName} | ${step.name} failed |`, run.error);
          return false;
        }
        stage.status = 'success';
        stage.label = step.labels.done;
      }
      return true;
    },
    cancel() {
      latest.controller.abort();
    }
  };
}
