import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost, sendOnChannel } from './fakeHost';
import { Command, type TerminatedPayload } from './shell';

afterEach(removeFakeHost);

describe('Command', () => {
  it('spawns a sidecar and hands its lines and its end to the listeners in order', async () => {
    const calls = installFakeHost(() => 4242);
    const seen: string[] = [];
    let closed: TerminatedPayload | undefined;
    const command = Command.sidecar('binaries/minidlnad', ['-f', '/d/minidlna.conf', '-S']);
    command.stdout.on('data', (line) => seen.push(`out:${line}`));
    command.stderr.on('data', (line) => seen.push(`err:${line}`));
    command.on('close', (payload) => (closed = payload));
    const child = await command.spawn();
    expect(child.pid).toBe(4242);
    expect(calls[0]).toMatchObject({
      cmd: 'plugin:shell|spawn',
      args: { program: 'binaries/minidlnad', args: ['-f', '/d/minidlna.conf', '-S'], sidecar: true }
    });
    const marker = calls[0].args.onEvent;
    sendOnChannel(marker, 1, { event: 'Stderr', payload: 'warn: no MAC' });
    sendOnChannel(marker, 0, { event: 'Stdout', payload: 'started' });
    sendOnChannel(marker, 2, { event: 'Terminated', payload: { code: 255, signal: null } });
    sendOnChannel(marker, 3, { event: 'Stdout', payload: 'after the end' });
    expect(seen).toEqual(['out:started', 'err:warn: no MAC']);
    expect(closed).toEqual({ code: 255, signal: null });
  });

  it('rejects with the launcher refusal', async () => {
    installFakeHost(() => {
      throw 'program not allowed on the configured shell scope: /bin/sh';
    });
    await expect(Command.create('/bin/sh', ['-c', 'id']).spawn()).rejects.toBe(
      'program not allowed on the configured shell scope: /bin/sh'
    );
  });
});
