// Child processes started by the host, as far as the shell scope allows (the media server).
// A spawned child's output arrives line by line as "data" events of `stdout` and `stderr`,
// its end as a "close" event with {code, signal}.
import { Channel, invoke } from './ipc';

export interface TerminatedPayload {
  code: number | null;
  signal: number | null;
}

export interface ChildProcess extends TerminatedPayload {
  stdout: string;
  stderr: string;
}

type Listener<T> = (value: T) => void;

class Emitter<Events extends Record<string, unknown>> {
  #listeners = new Map<keyof Events, Set<Listener<never>>>();

  on<K extends keyof Events>(event: K, listener: Listener<Events[K]>): this {
    if (!this.#listeners.has(event)) this.#listeners.set(event, new Set());
    this.#listeners.get(event)!.add(listener as Listener<never>);
    return this;
  }

  off<K extends keyof Events>(event: K, listener: Listener<Events[K]>): this {
    this.#listeners.get(event)?.delete(listener as Listener<never>);
    return this;
  }

  protected emit<K extends keyof Events>(event: K, value: Events[K]): void {
    for (const listener of [...(this.#listeners.get(event) ?? [])]) (listener as Listener<Events[K]>)(value);
  }
}

export class OutputStream extends Emitter<{ data: string }> {
  /** @internal */
  push(line: string): void {
    this.emit('data', line);
  }
}

export class Child {
  constructor(readonly pid: number) {}
}

type ChildEvent = { event: 'Stdout' | 'Stderr'; payload: string } | { event: 'Terminated'; payload: TerminatedPayload };

export class Command extends Emitter<{ close: TerminatedPayload; error: string }> {
  readonly stdout = new OutputStream();
  readonly stderr = new OutputStream();

  private constructor(
    readonly program: string,
    readonly args: string[],
    readonly sidecar: boolean
  ) {
    super();
  }

  static create(program: string, args: string[] = []): Command {
    return new Command(program, args, false);
  }

  /** A program shipped with the application, named as the shell scope names it. */
  static sidecar(program: string, args: string[] = []): Command {
    return new Command(program, args, true);
  }

  async spawn(): Promise<Child> {
    const channel = new Channel<ChildEvent>((message) => {
      if (message.event === 'Terminated') {
        channel.close();
        this.emit('close', message.payload);
      } else if (message.event === 'Stdout') {
        this.stdout.push(message.payload);
      } else {
        this.stderr.push(message.payload);
      }
    });
    try {
      const pid = await invoke<number>('plugin:shell|spawn', {
        program: this.program,
        args: this.args,
        sidecar: this.sidecar,
        onEvent: channel
      });
      return new Child(pid);
    } catch (error) {
      channel.close();
      throw error;
    }
  }

  /** Runs the program to its end and answers its whole output. */
  execute(): Promise<ChildProcess> {
    return invoke<ChildProcess>('plugin:shell|execute', { program: this.program, args: this.args, sidecar: this.sidecar });
  }
}
