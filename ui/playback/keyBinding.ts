// Window key bindings of the player widgets: the default is suppressed on key-down and key-up,
// the action runs on key-up.

export type ModifierFlag = 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey';
export type ModifierName = 'Alt' | 'Control' | 'Meta' | 'Shift';

const FLAGS: Record<ModifierName, ModifierFlag> = { Alt: 'altKey', Control: 'ctrlKey', Meta: 'metaKey', Shift: 'shiftKey' };

export interface KeyBinding {
  bindKey: string;
  /** The modifier that must be held: an event flag ("altKey") or a key name ("Alt"). */
  bindModifier?: ModifierFlag | ModifierName;
  handle: (event: KeyboardEvent) => void;
  ignore?: (event: KeyboardEvent) => boolean;
}

export type KeyHandler = (event: KeyboardEvent) => void;

const never = () => false;

/** Keys typed into a field belong to the field. */
export function isTyping(event: KeyboardEvent): boolean {
  const target = event.target as HTMLElement | null;
  if (!target || typeof target !== 'object') return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable === true;
}

/**
 * A key on a focused player control belongs to that control and goes no further: Space would
 * toggle play a second time, Enter would open the player under the mini bar. Keys held with Alt,
 * Ctrl or Meta are the window's shortcuts (volume, search, history) and go on.
 */
export function keepControlKeys(event: KeyboardEvent): void {
  if (!(event.altKey || event.ctrlKey || event.metaKey)) event.stopPropagation();
}

export function keyBindingHandler({ bindKey, bindModifier, handle, ignore = never }: KeyBinding): KeyHandler {
  return (event) => {
    if (ignore(event)) return;
    const modified = event.altKey || event.ctrlKey || event.metaKey || event.shiftKey;
    if (!bindModifier && modified) return;
    if (bindModifier && !event[FLAGS[bindModifier as ModifierName] ?? (bindModifier as ModifierFlag)]) return;
    if (event.key !== bindKey) return;
    event.preventDefault();
    if (event.type === 'keyup') handle(event);
  };
}

/**
 * Installs the binding on the window and answers its handler; remove it with `removeKeyBinding`.
 * Adding the same handler to the window again installs nothing more.
 */
export function createKeyBinding(binding: KeyBinding, target: Window = globalThis.window): KeyHandler {
  const handler = keyBindingHandler(binding);
  target.addEventListener('keydown', handler);
  target.addEventListener('keyup', handler);
  return handler;
}

export function removeKeyBinding(handler: KeyHandler, target: Window = globalThis.window): void {
  target.removeEventListener('keydown', handler);
  target.removeEventListener('keyup', handler);
}
