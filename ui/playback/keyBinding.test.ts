// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKeyBinding, isTyping, removeKeyBinding, type KeyHandler } from './keyBinding';

let installed: KeyHandler | undefined;
afterEach(() => {
  if (installed) removeKeyBinding(installed);
  installed = undefined;
  document.body.innerHTML = '';
});

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = window) {
  const down = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init });
  const up = new KeyboardEvent('keyup', { key, cancelable: true, bubbles: true, ...init });
  target.dispatchEvent(down);
  target.dispatchEvent(up);
  return [down.defaultPrevented, up.defaultPrevented];
}

describe('createKeyBinding', () => {
  it.each([
    ['the bound key alone', ' ', {}, undefined, 1, [true, true]],
    ['another key', 'a', {}, undefined, 0, [false, false]],
    ['the key with a modifier nobody asked for', ' ', { ctrlKey: true }, undefined, 0, [false, false]],
    ['the key with the asked modifier', ' ', { altKey: true }, 'altKey', 1, [true, true]],
    ['the key with the asked modifier by its key name', '=', { altKey: true }, 'Alt', 1, [true, true]],
    ['the key without the asked modifier', ' ', {}, 'altKey', 0, [false, false]]
  ] as const)('%s', (_, key, init, bindModifier, runs, prevented) => {
    const handle = vi.fn();
    installed = createKeyBinding({ bindKey: key === '=' ? '=' : ' ', bindModifier, handle });
    // A caller that adds the handler again does not double it.
    window.addEventListener('keyup', installed);
    expect(press(key, init)).toEqual(prevented);
    expect(handle).toHaveBeenCalledTimes(runs);
  });

  it('does nothing while typing in a field, and nothing once removed', () => {
    const handle = vi.fn();
    installed = createKeyBinding({ bindKey: 'ArrowRight', handle, ignore: isTyping });
    const input = document.createElement('input');
    document.body.append(input);
    expect(press('ArrowRight', {}, input)).toEqual([false, false]);
    removeKeyBinding(installed);
    press('ArrowRight');
    expect(handle).not.toHaveBeenCalled();
  });
});
