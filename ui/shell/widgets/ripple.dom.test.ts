// @vitest-environment happy-dom
// The press ripple: where the circle starts, how big it is, and that it fades only once it has
// grown and the press has ended.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FADE_MS, GROW_CENTERED_MS, GROW_MS, ripple, waveGeometry } from './ripple';

describe('waveGeometry', () => {
  it.each([
    // width, height, x, y: the circle reaches the farthest corner
    [100, 40, 10, 5, Math.hypot(90, 35)],
    [100, 40, 50, 20, Math.hypot(50, 20)],
    [100, 40, 100, 40, Math.hypot(100, 40)],
    [0, 0, 0, 0, 0]
  ])('%d×%d pressed at (%d, %d) has radius %f', (width, height, x, y, radius) => {
    const g = waveGeometry(width, height, x, y);
    expect(g.size).toBeCloseTo(radius * 2);
    expect(g.left).toBeCloseTo(x - radius);
    expect(g.top).toBeCloseTo(y - radius);
  });
});

describe('ripple', () => {
  let button: HTMLButtonElement;
  let action: ReturnType<typeof ripple>;

  beforeEach(() => {
    vi.useFakeTimers();
    button = document.createElement('button');
    button.getBoundingClientRect = () => ({ left: 200, top: 100, width: 100, height: 40, right: 300, bottom: 140, x: 200, y: 100, toJSON: () => ({}) });
    document.body.append(button);
  });
  afterEach(() => {
    action?.destroy();
    button.remove();
    vi.useRealTimers();
  });

  const px = (value: string) => parseFloat(value);
  const waves = () => [...button.querySelectorAll<HTMLElement>('.ripple-wave')];
  const press = (x = 210, y = 105) => button.dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientX: x, clientY: y, bubbles: true }));
  const release = () => window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));

  it('grows from the press point, or from the centre in the centred variant', () => {
    action = ripple(button);
    press();
    const r = Math.hypot(90, 35);
    expect(waves()).toHaveLength(1);
    expect(waves()[0].className).toBe('ripple-wave');
    expect(px(waves()[0].style.left)).toBeCloseTo(10 - r);
    expect(px(waves()[0].style.width)).toBeCloseTo(2 * r);
    // Inside a border the circle is placed in the padding box.
    Object.defineProperties(button, { clientLeft: { value: 1 }, clientTop: { value: 1 } });
    press();
    expect(px(waves()[1].style.left)).toBeCloseTo(10 - r - 1);
    expect(px(waves()[1].style.top)).toBeCloseTo(5 - r - 1);
    action.update({ centered: true });
    press();
    expect(waves()[2].className).toBe('ripple-wave ripple-wave-centered');
    expect(px(waves()[2].style.left)).toBeCloseTo(50 - Math.hypot(50, 20) - 1);
  });

  it.each([
    ['plain', {}, GROW_MS],
    ['centred', { centered: true }, GROW_CENTERED_MS]
  ])('%s: fades once grown and released, then goes', (_, options, grow) => {
    action = ripple(button, options);
    press();
    // Held past its growth: it stays until the press ends.
    vi.advanceTimersByTime(grow + 1000);
    expect(waves()[0].classList.contains('ripple-wave-fading')).toBe(false);
    release();
    expect(waves()[0].classList.contains('ripple-wave-fading')).toBe(true);
    vi.advanceTimersByTime(FADE_MS);
    expect(waves()).toHaveLength(0);

    // A quick tap still grows fully before it fades.
    press();
    release();
    vi.advanceTimersByTime(grow - 1);
    expect(waves()[0].classList.contains('ripple-wave-fading')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(waves()[0].classList.contains('ripple-wave-fading')).toBe(true);
  });

  it('starts from the centre on Enter or Space and ends with the key', () => {
    action = ripple(button);
    button.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
    button.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', repeat: true }));
    expect(waves()).toHaveLength(1);
    expect(px(waves()[0].style.left)).toBeCloseTo(50 - Math.hypot(50, 20));
    button.dispatchEvent(new KeyboardEvent('keyup', { key: ' ' }));
    vi.advanceTimersByTime(GROW_MS);
    expect(waves()[0].classList.contains('ripple-wave-fading')).toBe(true);
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    vi.advanceTimersByTime(FADE_MS);
    expect(waves()).toHaveLength(0);
  });

  it.each([
    ['a disabled button', () => (button.disabled = true), () => press()],
    ['a secondary button', () => {}, () => button.dispatchEvent(new PointerEvent('pointerdown', { button: 2, bubbles: true }))]
  ])('shows nothing for %s', (_, arrange, act) => {
    action = ripple(button);
    arrange();
    act();
    expect(waves()).toHaveLength(0);
  });

  it('takes its circles away when the button goes', () => {
    action = ripple(button);
    press();
    action.destroy();
    expect(waves()).toHaveLength(0);
    press();
    expect(waves()).toHaveLength(0);
  });
});
