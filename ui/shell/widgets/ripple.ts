// The press ripple of buttons: a circle in the text colour grows from the press point (or from
// the centre in the centred variant) and fades once it has grown and the press has ended. The
// look is the style sheet's "ripple" rules; this only places the circle and times it. The element
// carries the class "ripple" in its own class list (which clips the circle): the framework
// rewrites a class list that changes, so a class added from here would not last.

export interface RippleOptions {
  centered?: boolean;
}

// Kept equal to the animation and transition times of the style sheet's rules.
export const GROW_MS = 400;
export const GROW_CENTERED_MS = 600;
export const FADE_MS = 300;

interface Geometry {
  left: number;
  top: number;
  size: number;
}

/** The circle that covers the whole box from the press point (x, y), relative to the box. */
export function waveGeometry(width: number, height: number, x: number, y: number): Geometry {
  const radius = Math.hypot(Math.max(x, width - x), Math.max(y, height - y));
  return { left: x - radius, top: y - radius, size: radius * 2 };
}

export function ripple(node: HTMLElement, options: RippleOptions = {}) {
  let centered = options.centered ?? false;
  const waves = new Set<() => void>();

  function start(clientX: number | undefined, clientY: number | undefined): () => void {
    const box = node.getBoundingClientRect();
    const fromCentre = centered || clientX === undefined || clientY === undefined;
    const x = fromCentre ? box.width / 2 : clientX - box.left;
    const y = fromCentre ? box.height / 2 : clientY - box.top;
    const { left, top, size } = waveGeometry(box.width, box.height, x, y);
    const wave = document.createElement('span');
    wave.className = centered ? 'ripple-wave ripple-wave-centered' : 'ripple-wave';
    wave.setAttribute('aria-hidden', 'true');
    // The circle is placed in the padding box; the press point was taken in the border box.
    Object.assign(wave.style, { left: `${left - node.clientLeft}px`, top: `${top - node.clientTop}px`, width: `${size}px`, height: `${size}px` });
    node.append(wave);

    let grown = false;
    let released = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const remove = () => {
      clearTimeout(timer);
      wave.remove();
      waves.delete(remove);
    };
    const fadeWhenDone = () => {
      if (!grown || !released) return;
      wave.classList.add('ripple-wave-fading');
      timer = setTimeout(remove, FADE_MS);
    };
    timer = setTimeout(() => {
      grown = true;
      fadeWhenDone();
    }, centered ? GROW_CENTERED_MS : GROW_MS);
    waves.add(remove);
    return () => {
      if (released) return;
      released = true;
      fadeWhenDone();
    };
  }

  const disabled = () => node.matches(':disabled, [aria-disabled="true"]');

  function onpointerdown(event: PointerEvent) {
    if (event.button !== 0 || disabled()) return;
    const release = start(event.clientX, event.clientY);
    const end = () => {
      release();
      removeEventListener('pointerup', end);
      removeEventListener('pointercancel', end);
    };
    addEventListener('pointerup', end);
    addEventListener('pointercancel', end);
  }

  // A key press has no point: it grows from the centre.
  let keyRelease: (() => void) | undefined;
  function onkeydown(event: KeyboardEvent) {
    if ((event.key !== 'Enter' && event.key !== ' ') || event.repeat || keyRelease || disabled()) return;
    keyRelease = start(undefined, undefined);
  }
  function onkeyup() {
    keyRelease?.();
    keyRelease = undefined;
  }

  node.addEventListener('pointerdown', onpointerdown);
  node.addEventListener('keydown', onkeydown);
  node.addEventListener('keyup', onkeyup);
  node.addEventListener('blur', onkeyup);

  return {
    update(next: RippleOptions = {}) {
      centered = next.centered ?? false;
    },
    destroy() {
      node.removeEventListener('pointerdown', onpointerdown);
      node.removeEventListener('keydown', onkeydown);
      node.removeEventListener('keyup', onkeyup);
      node.removeEventListener('blur', onkeyup);
      for (const remove of [...waves]) remove();
    }
  };
}
