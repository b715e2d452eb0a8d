import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import AlertList from './AlertList.svelte';
import StatusDot from './StatusDot.svelte';
import type { ErrorEntry } from '../errors';

afterEach(cleanup);

function entry(fields: Partial<ErrorEntry>): ErrorEntry {
  return { id: 'a', message: 'Broken', type: 'warning', copyable: false, timestamp: 0, ...fields };
}

describe('AlertList', () => {
  it.each([
    ['warning', 'alert alert-warning text-sm py-2'],
    ['error', 'alert alert-error text-sm py-2'],
    ['warn', 'alert alert-warn text-sm py-2'],
    ['success', 'alert alert-success text-sm py-2']
  ])('draws a %s alert with the classes %s', (type, classes) => {
    const { getByRole } = render(AlertList, { errors: [entry({ type })] });
    expect(getByRole('alert').className).toBe(classes);
  });

  it('shows only Dismiss, the context and the message for a plain entry', () => {
    const { getByRole, getAllByRole } = render(AlertList, { errors: [entry({ context: 'IMPORT' })] });
    expect(getAllByRole('button').map((b) => b.getAttribute('title'))).toEqual(['Dismiss']);
    expect(getByRole('alert').textContent?.replace(/\s+/g, ' ').trim()).toBe('IMPORT Broken');
  });

  it('dismisses by id, retries with the event and links back', async () => {
    const onDismiss = vi.fn();
    const onRetry = vi.fn();
    const { getByTitle } = render(AlertList, { errors: [entry({ id: 'x1', onRetry, href: '/app/libraries' })], onDismiss });
    await fireEvent.click(getByTitle('Dismiss'));
    await fireEvent.click(getByTitle('Retry'));
    expect(onDismiss).toHaveBeenCalledWith('x1');
    expect(onRetry.mock.calls[0][0]).toBeInstanceOf(MouseEvent);
    expect(getByTitle('Navigate back').getAttribute('href')).toBe('/app/libraries');
  });

  it.each([
    ['the detail when there is one', { detail: 'stack trace' }, 'stack trace'],
    ['the message otherwise', {}, 'Broken']
  ])('copies %s', async (_, fields, copied) => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { getByTitle } = render(AlertList, { errors: [entry({ copyable: true, ...fields })] });
    await fireEvent.click(getByTitle('Copy error'));
    expect(writeText).toHaveBeenCalledWith(copied);
  });

  it('renders a message as text, never as markup', () => {
    const { getByRole } = render(AlertList, { errors: [entry({ message: '<b>bold</b>' })] });
    expect(getByRole('alert').querySelector('b')).toBeNull();
    expect(getByRole('alert').textContent).toContain('<b>bold</b>');
  });
});

describe('StatusDot', () => {
  it.each([
    [true, 'online', 'bg-success'],
    [false, 'offline', 'bg-error'],
    [undefined, 'unknown', 'bg-base-content/20']
  ])('available %s is %s', (available, state, colour) => {
    const { container } = render(StatusDot, { available });
    const dot = container.querySelector('span')!;
    expect(dot.dataset.state).toBe(state);
    expect(dot.classList).toContain(colour);
  });
});
