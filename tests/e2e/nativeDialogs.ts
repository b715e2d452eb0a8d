// The program's native dialogs (GTK), answered with key presses on the test's own X display
// (xdotool). Keys reach whichever window holds the focus at that moment, so nothing is typed
// before the dialog holds it, and a typed path is read back before the dialog may take it: under
// load a key typed while the chooser sets itself up can be lost.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, statSync } from 'node:fs';

export const xdotool = (...args: string[]): string => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 15000 }).trim();

const pause = (seconds: number) => execFileSync('sleep', [String(seconds)]);

/** The shown windows titled `title`, oldest first. */
export function shownWindows(title: string): string[] {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  } catch {
    return []; // none yet
  }
}

function holdsFocus(window: string): boolean {
  try {
    xdotool('windowfocus', '--sync', window);
    return xdotool('getwindowfocus', '-f') === window;
  } catch {
    return false; // not mapped yet, or gone
  }
}

/**
 * Waits for a shown window titled `title` that is not one of `except` (a confirm shares the main
 * window's title), gives it the focus and waits until it holds it. Returns the window.
 */
export function focusDialog(title: string, except: string[] = [], timeoutMs = 15000): string {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const window = shownWindows(title).find((w) => !except.includes(w));
    if (window && holdsFocus(window)) return window;
    if (Date.now() > end) throw new Error(window ? `the dialog ${title} never held the focus` : `no dialog titled ${title}`);
    pause(0.05);
  }
}

/** Presses `keys` in the focused window: "type:TEXT" types TEXT, anything else is a key name. */
export function pressKeys(keys: string[]): void {
  for (const k of keys) {
    if (k.startsWith('type:')) xdotool('type', '--delay', '20', k.slice(5));
    else xdotool('key', '--delay', '50', k);
  }
}

/** Waits until `window` (titled `title`) is no longer shown; false when it still is after `timeoutMs`. */
function closes(title: string, window: string, timeoutMs: number): boolean {
  const end = Date.now() + timeoutMs;
  while (shownWindows(title).includes(window) && Date.now() < end) pause(0.05);
  return !shownWindows(title).includes(window);
}

/** Focuses the dialog titled `title` (not one of `except`), presses `keys` there and waits for it to close. */
export function answerDialog(title: string, keys: string[], except: string[] = []): void {
  const window = focusDialog(title, except);
  pressKeys(keys);
  if (!closes(title, window, 15000)) throw new Error(`${title} stayed open after ${keys.join(' ')}`);
}

function clipboard(): string {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  } catch {
    return ''; // nothing copied yet
  }
}

/** What the focused entry holds: all of it copied to the clipboard, then the cursor put at its end. */
function entryText(): string {
  pressKeys(['ctrl+a', 'ctrl+c', 'End']);
  // The dialog takes the keys before it answers the request for the clipboard (the display
  // delivers both in order); only the first copy may find no owner yet.
  const end = Date.now() + 2000;
  let seen = clipboard();
  while (seen === '' && Date.now() < end) {
    pause(0.05);
    seen = clipboard();
  }
  return seen;
}

/**
 * Has the file chooser titled `title` take `path` (a file, or a folder in a chooser for folders)
 * from its location entry, read back before Return. The entry completes the name typed as soon as
 * it has read the folder, in its own time: a folder's name gets its "/", and Return then opens
 * the folder instead of taking it. A second folder beside it whose name begins with the same
 * name leaves nothing to complete while the path is picked.
 */
export function pickPath(title: string, path: string): void {
  const decoy = statSync(path).isDirectory() ? `${path}-pick` : undefined;
  if (decoy) mkdirSync(decoy);
  try {
    for (let attempt = 0; attempt < 5; attempt++) {
      const window = focusDialog(title);
      // "/" opens the location entry, and leaves Recent, where nothing typed can be taken.
      pressKeys(['type:/', 'ctrl+a', `type:${path}`]);
      if (entryText() !== path || !holdsFocus(window)) continue; // a key was lost: again
      xdotool('key', 'Return');
      if (closes(title, window, 5000)) return;
    }
    throw new Error(`${title} never took ${path}`);
  } finally {
    if (decoy) rmSync(decoy, { recursive: true });
  }
}
