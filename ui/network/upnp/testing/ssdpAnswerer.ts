// Answers SSDP searches for devices of our own (the OpenHome stand-in, the benchmark's fakes),
// on loopback only, inside the tests' private network namespace.
import { createSocket, type Socket } from 'node:dgram';
import { requirePrivateNetwork } from './rig';

export interface Announced {
  location: string;
  usn: string;
  server?: string;
}

const GROUP = '239.255.255.250';

/** One reply per device to every M-SEARCH heard, from one socket sharing port 1900. */
export async function startSsdpAnswerer(devices: Announced[]): Promise<{ searches(): number; stop(): Promise<void> }> {
  requirePrivateNetwork();
  const socket: Socket = createSocket({ type: 'udp4', reuseAddr: true });
  let searches = 0;
  socket.on('message', (message, peer) => {
    const text = message.toString('latin1');
    if (!text.startsWith('M-SEARCH')) return;
    searches++;
    for (const device of devices) {
      const reply = [
        'HTTP/1.1 200 OK',
        'CACHE-CONTROL: max-age=1800',
        'EXT:',
        `LOCATION: ${device.location}`,
        `SERVER: ${device.server ?? 'Linux/6 UPnP/1.0 ZelvicTest/1'}`,
        'ST: upnp:rootdevice',
        `USN: ${device.usn}::upnp:rootdevice`,
        '',
        ''
      ].join('\r\n');
      socket.send(reply, peer.port, peer.address);
    }
  });
  await new Promise<void>((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(1900, () => {
      socket.off('error', reject);
      socket.addMembership(GROUP, '127.0.0.1');
      resolve();
    });
  });
  return {
    searches: () => searches,
    stop: () => new Promise<void>((resolve) => socket.close(() => resolve()))
  };
}
