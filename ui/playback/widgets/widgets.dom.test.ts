import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_RENDERER, REMOTE_RENDERER, tracks, type StoreRig } from '../testing/storeRig';

const rig = vi.hoisted(() => ({ current: undefined as unknown as StoreRig }));

vi.mock('../playerStore.svelte', async (importOriginal) => {
  const module = await importOriginal<typeof import('../playerStore.svelte')>();
  const { createStoreRig } = await import('../testing/storeRig');
  rig.current = createStoreRig(module.createPlayerStore);
  return { ...module, playerStore: rig.current.store };
});

// happy-dom cancels web animations with an unhandled rejection; the sheet's slide is not under test.
vi.mock('svelte/transition', () => ({ fade: () => ({ duration: 0 }), fly: () => ({ duration: 0 }) }));

const { default: TransportControls } = await import('./TransportControls.svelte');
const { default: ProgressBar } = await import('./ProgressBar.svelte');
const { default: AudioOutputPicker } = await import('./AudioOutputPicker.svelte');
const { default: CurrentTrackLabel } = await import('./CurrentTrackLabel.svelte');
const { renderers } = await import('../rendererStore.svelte');

const store = () => rig.current.store;

async function queueOf(n: number, current: number, duration = 200) {
  await store().playNow(tracks(n, { duration }));
  store().state.currentTrack = current;
  await tick();
}

function keyUp(key: string, target: EventTarget = window) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  rig.current.renderer = LOCAL_RENDERER;
  rig.current.store.state.forceControlsDisabled = false;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('TransportControls', () => {
  it.each([
    // entries, current, Previous enabled, Next enabled
    [3, 0, false, true],
    [3, 1, true, true],
    [3, 2, true, false],
    [3, -1, false, true]
  ])('with %i entries at %i: previous %s, next %s', async (n, current, previous, next) => {
    await queueOf(n, current);
    const { getByLabelText } = render(TransportControls);
    expect([(getByLabelText('Previous track') as HTMLButtonElement).disabled, (getByLabelText('Next track') as HTMLButtonElement).disabled]).toEqual([!previous, !next]);
  });

  it('locked: every button is disabled and Space still toggles play', async () => {
    await queueOf(3, 1);
    rig.current.renderer = REMOTE_RENDERER;
    const toggle = vi.spyOn(store(), 'togglePlay').mockResolvedValue();
    const { getAllByRole } = render(TransportControls);
    store().lockControls(1800);
    await tick();
    expect(getAllByRole('button').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true]);
    keyUp(' ');
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it('Play shows Pause while playing; a click does not reach what lies under it', async () => {
    await queueOf(2, 0);
    const under = vi.fn();
    const { getByLabelText } = render(TransportControls);
    document.body.addEventListener('click', under);
    await fireEvent.click(getByLabelText('Play'));
    await vi.waitFor(() => expect(getByLabelText('Pause')).toBeTruthy());
    expect(rig.current.native.names().at(-1)).toBe('play');
    expect(under).not.toHaveBeenCalled();
  });

  it('Space typed into a field is left to the field', async () => {
    await queueOf(2, 0);
    const toggle = vi.spyOn(store(), 'togglePlay').mockResolvedValue();
    render(TransportControls);
    const input = document.body.appendChild(document.createElement('input'));
    keyUp(' ', input);
    expect(toggle).not.toHaveBeenCalled();
  });
});

describe('ProgressBar', () => {
  function bar(target: HTMLElement) {
    vi.spyOn(target, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 400, top: 0, height: 16, right: 500, bottom: 16, x: 100, y: 0, toJSON: () => ({}) });
  }

  it('labels elapsed and total time without an empty hour field', async () => {
    await queueOf(1, 0, 3723);
    store().setRelTime('00:02:03');
    const { getByTitle } = render(ProgressBar);
    await tick();
    expect([getByTitle('Seek backward 10s').textContent?.trim(), getByTitle('Seek forward 10s').textContent?.trim()]).toEqual(['02:03', '01:02:03']);
  });

  it.each([
    ['Seek backward 10s', '00:00:05', 0],
    ['Seek forward 10s', '00:03:15', 200],
    ['Seek forward 10s', '00:01:00', 70]
  ])('"%s" at %s seeks to %i', async (title, relTime, target) => {
    await queueOf(1, 0);
    store().setRelTime(relTime);
    const seek = vi.spyOn(store(), 'seekTo').mockReturnValue(undefined);
    const { getByTitle } = render(ProgressBar);
    await fireEvent.click(getByTitle(title));
    expect(seek).toHaveBeenCalledWith(target, { final: false });
  });

  it('a press at three quarters of a 200 s track seeks to 150 s; the drag ends with one final seek where it let go', async () => {
    await queueOf(1, 0);
    const seek = vi.spyOn(store(), 'seekTo').mockReturnValue(undefined);
    const { getByRole } = render(ProgressBar);
    const slider = getByRole('slider');
    bar(slider);
    await fireEvent.pointerDown(slider, { clientX: 400, pointerId: 1 });
    await fireEvent.pointerMove(slider, { clientX: 450, pointerId: 1 });
    await fireEvent.pointerMove(slider, { clientX: 900, pointerId: 1 });
    await fireEvent.pointerUp(slider, { clientX: 900, pointerId: 1 });
    await fireEvent.pointerMove(slider, { clientX: 200, pointerId: 1 });
    expect(seek.mock.calls).toEqual([
      [150, { final: false }],
      [175, { final: false }],
      [200, { final: false }],
      [200, { final: true }]
    ]);
  });

  it('no seeking while the length is unknown', async () => {
    await queueOf(1, 0, 0);
    const seek = vi.spyOn(store(), 'seekTo').mockReturnValue(undefined);
    const { getByRole, getByTitle } = render(ProgressBar);
    bar(getByRole('slider'));
    await fireEvent.pointerDown(getByRole('slider'), { clientX: 300, pointerId: 1 });
    keyUp('ArrowRight');
    expect((getByTitle('Seek forward 10s') as HTMLButtonElement).disabled).toBe(true);
    expect(seek).not.toHaveBeenCalled();
  });

  it('arrows seek by ten seconds, but not while typing; keys on the bar stay on the bar', async () => {
    await queueOf(1, 0);
    store().setRelTime('00:01:00');
    const seek = vi.spyOn(store(), 'seekTo').mockReturnValue(undefined);
    const { getByRole } = render(ProgressBar);
    const under = vi.fn();
    const slider = getByRole('slider');
    document.body.addEventListener('keydown', (event) => event.target === slider && under());
    keyUp('ArrowRight');
    keyUp('ArrowLeft', slider);
    keyUp('ArrowRight', document.body.appendChild(document.createElement('input')));
    expect(seek.mock.calls).toEqual([
      [70, { final: false }],
      [50, { final: false }]
    ]);
    expect(under).not.toHaveBeenCalled();
  });

  it('without a current entry the total is empty and the change is logged', async () => {
    await store().enqueue([], { clear: true });
    const { getByTitle } = render(ProgressBar);
    await tick();
    expect(getByTitle('Seek forward 10s').textContent?.trim()).toBe('');
    expect(console.warn).toHaveBeenCalledWith('NO CURRENT - Briefly happens on change playlist');
  });
});

describe('keys on a focused player control', () => {
  // The window's shortcuts, held with a modifier, go on; a plain key stays with the control.
  const heard = (key: string, init: KeyboardEventInit, on: HTMLElement) => {
    const seen: string[] = [];
    const listener = (event: KeyboardEvent) => seen.push(event.type);
    window.addEventListener('keydown', listener);
    window.addEventListener('keyup', listener);
    on.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
    on.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true, ...init }));
    window.removeEventListener('keydown', listener);
    window.removeEventListener('keyup', listener);
    return seen.length === 2;
  };

  it.each([
    ['Previous track', 'button[aria-label="Previous track"]'],
    ['Play or Pause', '[data-transport] .btn-primary'],
    ['Next track', 'button[aria-label="Next track"]'],
    ['the seek bar', '[role="slider"]'],
    ['Seek backward 10s', 'button[title="Seek backward 10s"]'],
    ['Seek forward 10s', 'button[title="Seek forward 10s"]']
  ])('%s passes Alt+=, Alt+- and Ctrl+K to the window and keeps Space and Enter', async (_name, selector) => {
    await queueOf(3, 1);
    vi.spyOn(store(), 'togglePlay').mockResolvedValue();
    render(TransportControls);
    render(ProgressBar);
    const control = document.querySelector<HTMLElement>(selector)!;
    expect([heard('=', { altKey: true }, control), heard('-', { altKey: true }, control), heard('k', { ctrlKey: true }, control)]).toEqual([true, true, true]);
    expect([heard(' ', {}, control), heard('Enter', {}, control)]).toEqual([false, false]);
  });
});

describe('CurrentTrackLabel', () => {
  it('shows tag texts as text', async () => {
    await store().playNow(tracks(1, { title: '<b>Bold</b>', artist: '<img src=x onerror=alert(1)>' }));
    const { container } = render(CurrentTrackLabel);
    expect(container.querySelector('b, img')).toBeNull();
    expect(container.textContent).toContain('<b>Bold</b>');
  });
});

describe('AudioOutputPicker', () => {
  beforeEach(() => {
    renderers.resetRenderers();
    renderers.addRenderer({ location: 'http://127.0.0.1:49152/d.xml', friendlyName: 'Kitchen', deviceType: 'urn:av-openhome-org:device:Source:1' });
  });

  async function openSheet() {
    const view = render(AudioOutputPicker);
    await fireEvent.click(view.getByLabelText('Select Audio Renderer'));
    return view;
  }
  const sheet = () => document.querySelector('[data-audio-output-sheet]');

  it('choosing a renderer selects it and closes the sheet', async () => {
    const { getByText, getByLabelText } = await openSheet();
    expect(getByText('Local player').closest('button')!.className).toContain('btn-outline btn-primary');
    await fireEvent.click(getByText('Kitchen'));
    expect(renderers.selectedRenderer()?.friendlyName).toBe('Kitchen');
    await vi.waitFor(() => expect(sheet()).toBeNull());
    expect(getByLabelText('Select Audio Renderer').getAttribute('title')).toBe('Kitchen');
  });

  it.each([
    ['the refresh button', () => document.querySelector<HTMLElement>('[data-refresh]')!, true],
    ['the panel outside its buttons', () => document.querySelector<HTMLElement>('[role="dialog"] .card-body')!, true],
    ['the backdrop', () => document.querySelector<HTMLElement>('[data-audio-output-sheet] > button')!, false]
  ])('a click on %s leaves it open: %s', async (_, target, open) => {
    await openSheet();
    await fireEvent.click(target());
    await vi.waitFor(() => expect(sheet() !== null).toBe(open));
  });

  it('Escape closes the sheet', async () => {
    await openSheet();
    keyUp('Escape');
    await vi.waitFor(() => expect(sheet()).toBeNull());
  });
});
