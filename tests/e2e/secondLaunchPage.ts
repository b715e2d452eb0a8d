// Second launches of the program next to a running one (same HOME, same session bus, no
// display), and a record of the host events its page receives.
import { spawn } from 'node:child_process';
import { binary, homeEnv } from './harness';

export interface Launch {
  status: number | null;
  stdout: string;
  stderr: string;
}

export function launchAgain(home: string, args: string[], timeoutMs = 20000): Promise<Launch> {
  const env: Record<string, string | undefined> = { ...process.env, ...homeEnv(home) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.WEBKIT_INSPECTOR_SERVER;
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`second launch did not end: ${stderr}`));
    }, timeoutMs);
    child.on('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

/** Wraps the page's dispatcher so every event is also kept, in order, on window.__events. */
export const recordEvents = `async () => {
  const original = window.__zelvic_dispatch;
  window.__events = [];
  window.__zelvic_dispatch = (message) => {
    if (message.t === 'event') window.__events.push({ event: message.event, payload: message.payload });
    return original(message);
  };
  return true;
}`;

/** The events recorded since the last call (and forgets them). */
export const takeEvents = `async () => window.__events.splice(0)`;
