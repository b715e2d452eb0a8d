import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryDb as db } from '../database/db';
import LikeButton from './LikeButton.svelte';

beforeEach(async () => {
  await db.open();
  await Promise.all(db.tables.map((t) => t.clear()));
});

afterEach(cleanup);

describe('LikeButton', () => {
  it('follows the stored like and toggles it', async () => {
    await db.likes.add({ itemId: 'album-a', type: 'album', date: '' });
    render(LikeButton, { itemId: 'album-a' });
    const button = screen.getByRole('button', { name: 'Toggle Like' });
    await expect.poll(() => button.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(button);
    await expect.poll(() => button.getAttribute('aria-pressed')).toBe('false');
    expect(await db.likes.count()).toBe(0);
  });

  it('asks again when the item changes', async () => {
    await db.likes.add({ itemId: 'track-b', type: 'track', date: '' });
    const { rerender } = render(LikeButton, { itemId: 'track-a', type: 'track' });
    const button = screen.getByRole('button', { name: 'Toggle Like' });
    await expect.poll(() => button.getAttribute('aria-pressed')).toBe('false');
    await rerender({ itemId: 'track-b', type: 'track' });
    await expect.poll(() => button.getAttribute('aria-pressed')).toBe('true');
  });
});
