import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./ipc', () => ({ invoke: vi.fn(async () => null) }));

import { invoke } from './ipc';
import { debug, error, info, log, trace, warn } from './log';

const invokeMock = vi.mocked(invoke);

beforeEach(() => invokeMock.mockClear());

describe('log', () => {
  it.each([
    ['trace', trace, 1],
    ['debug', debug, 2],
    ['info', info, 3],
    ['warn', warn, 4],
    ['error', error, 5]
  ] as const)('%s sends level %i', async (_name, helper, level) => {
    await helper('SSDP-SCAN | started');
    expect(invokeMock).toHaveBeenCalledWith('plugin:log|log', expect.objectContaining({ level, message: 'SSDP-SCAN | started' }));
  });

  it('passes the details under the host keys and leaves out the ones not given', async () => {
    await log(4, 'x', { file: 'a.ts', line: 3, keyValues: { k: 'v' } });
    const args = invokeMock.mock.calls[0][1] as Record<string, unknown>;
    expect(JSON.parse(JSON.stringify(args))).toEqual({ level: 4, message: 'x', file: 'a.ts', line: 3, keyValues: { k: 'v' } });
  });

  it('rejects with the host text when the call fails', async () => {
    invokeMock.mockRejectedValueOnce('Command plugin:log|log not allowed by ACL');
    await expect(info('y')).rejects.toBe('Command plugin:log|log not allowed by ACL');
  });
});
