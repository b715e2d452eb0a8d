// gmediarender (a GStreamer renderer from Debian) on the loopback bridge, playing into a paced fakesink.
import { randomUUID } from 'node:crypto';
import { BRIDGE, ensureLoopbackBridge, requirePrivateNetwork, startProgram, waitFor, type Device } from './rig';

export interface Gmediarender {
  /** Description URL. */
  url: string;
  device: Device;
  stop(): Promise<void>;
}

export async function startGmediarender(): Promise<Gmediarender> {
  requirePrivateNetwork();
  await ensureLoopbackBridge();
  // libupnp takes ports from 49152 up and moves to the next free one itself; the log tells which it took.
  const port = 49152 + Math.floor(Math.random() * 16000);
  const device = startProgram('gmediarender', [
    '--interface-name', BRIDGE.name,
    '--port', String(port),
    '--friendly-name', 'Zelvic Test Renderer',
    '--uuid', randomUUID(),
    // sync=true plays at the real pace, so positions move as on a real renderer.
    '--gstout-audiopipe', 'fakesink sync=true',
    '--logfile', 'stdout'
  ]);
  let url = '';
  await waitFor(
    'gmediarender',
    async () => {
      const registered = /Registered IP=(\S+) port=(\d+)/.exec(device.output());
      if (!registered) return false;
      url = `http://${registered[1]}:${registered[2]}/description.xml`;
      return (await fetch(url)).ok;
    },
    { log: device.output }
  );
  return { url, device, stop: () => device.stop() };
}
