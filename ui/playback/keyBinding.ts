// Stand-in until the playback area lands: one window key binding acting on key-up.
export type Modifier = 'Alt' | 'Control' | 'Meta' | 'Shift';

export interface KeyBinding {
  bindKey: string;
  bindModifier?: Modifier;
  handle: (event: KeyboardEvent) => unknown;
  ignore?: (event: KeyboardEvent) => boolean;
}

const MODIFIERS: readonly Modifier[] = ['Alt', 'Control', 'Meta', 'Shift'];

export function createKeyBinding({ bindKey, bindModifier, handle, ignore }: KeyBinding): (event: KeyboardEvent) => void {
  return (event) => {
    if (ignore?.(event)) return;
    const held = MODIFIERS.filter((modifier) => event.getModifierState(modifier));
    if (bindModifier === undefined ? held.length > 0 : !held.includes(bindModifier)) return;
    if (event.key !== bindKey) return;
    event.preventDefault();
    if (event.type === 'keyup') handle(event);
  };
}
