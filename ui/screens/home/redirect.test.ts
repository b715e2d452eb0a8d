import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { libraryDb as db } from '../../database/db';
import { MemoryStorage } from '../../database/testSupport';
import { clearLibraries } from '../../sources/libraries';
import { album, clearDb, useLibraries } from '../testing/fixtures';
import { redirectWhenEmpty } from './redirect';

vi.stubGlobal('localStorage', new MemoryStorage());

beforeEach(clearDb);

describe('home redirect', () => {
  it.each([
    ['no library at all', false, false, '/app/welcome'],
    ['libraries without an album', true, false, '/app/libraries'],
    ['libraries with albums', true, true, undefined]
  ])('%s', async (_label, libraries, albums, location) => {
    if (libraries) useLibraries();
    else clearLibraries();
    if (albums) await db.albums.add(album('a'));
    const outcome = await redirectWhenEmpty().then(
      () => undefined,
      (redirect: { status: number; location: string }) => redirect
    );
    expect(outcome).toEqual(location === undefined ? undefined : expect.objectContaining({ status: 302, location }));
  });
});
