// minidlna (a media server from Debian) with its own configuration, database and port, on loopback.
import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, readText, requirePrivateNetwork, startProgram, tempDir, waitFor, type Device } from './rig';

export interface Minidlna {
  /** Description URL. */
  url: string;
  device: Device;
  stop(): Promise<void>;
}

/**
 * Starts a server over a media folder and waits until its scan has finished; on any free port
 * unless given one. Each server gets a UUID of its own, as real ones have (minidlna would make
 * the same one for every server on lo).
 */
export async function startMinidlna(
  mediaDir: string,
  { friendlyName = 'Zelvic Test Server', port: fixedPort }: { friendlyName?: string; port?: number } = {}
): Promise<Minidlna> {
  requirePrivateNetwork();
  const work = tempDir('minidlna');
  const port = fixedPort ?? (await freePort());
  const conf = join(work.path, 'minidlna.conf');
  const log = join(work.path, 'minidlna.log');
  writeFileSync(
    conf,
    [
      `port=${port}`,
      `media_dir=A,${mediaDir}`,
      `db_dir=${work.path}`,
      `log_dir=${work.path}`,
      `friendly_name=${friendlyName}`,
      `uuid=${randomUUID()}`,
      'network_interface=lo',
      'inotify=no',
      'notify_interval=900',
      'serial=12345678',
      'model_number=1'
    ].join('\n') + '\n'
  );
  const device = startProgram('minidlnad', ['-f', conf, '-P', join(work.path, 'minidlna.pid'), '-S']);
  const output = () => `${device.output()}\n--- minidlna.log ---\n${readText(log)}`;
  await waitFor('minidlna scan', () => /Scanning .* finished/.test(readText(log)), { log: output });
  const url = `http://127.0.0.1:${port}/rootDesc.xml`;
  await waitFor('minidlna HTTP', async () => (await fetch(url)).ok, { log: output });
  return {
    url,
    device,
    async stop() {
      await device.stop();
      work.remove();
    }
  };
}
