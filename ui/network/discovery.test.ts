// Discovery against a fake host: the search's events are delivered while its call runs, each
// reply's description comes from a table (or never comes), and what the stores keep is checked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/secret', () => ({ getSecret: async () => null, setSecret: async () => {}, deleteSecret: async () => true }));
vi.mock('../shell/analytics', () => ({ captureEvent: vi.fn(async () => {}), captureError: vi.fn() }));
const descriptions = new Map<string, () => Promise<unknown>>();
vi.mock('./upnp/deviceClient', () => ({
  createDeviceClient: ({ url }: { url: string }) => ({
    getDeviceDescription: () => (descriptions.get(url) ?? (() => Promise.reject(new Error(`connection refused: ${url}`))))()
  })
}));

import { MemoryStorage } from '../database/testSupport';
import { installFakeHost, removeFakeHost } from '../platform/fakeHost';
import type { HostMessage } from '../platform/ipc';
import { rendererStore, addRenderer, selectRenderer } from '../playback/rendererStore.svelte';
import { captureEvent } from '../shell/analytics';
import { errorQueue } from '../shell/errors';
import { addLibrary, getLibrary, listLibraries, reloadLibraries } from '../sources/libraries';
import { MEDIA_SERVER_TYPE, OPENHOME_SOURCE_TYPE, runSsdpScan, scanNetwork, type ScanTarget } from './discovery';

// Set directly: the fake host's removal unstubs every stubbed global.
(globalThis as { localStorage?: Storage }).localStorage = new MemoryStorage();

const deliver = (event: string, payload: unknown) =>
  (globalThis as unknown as { __zelvic_dispatch: (m: HostMessage) => void }).__zelvic_dispatch({ t: 'event', event, payload });

const reply = (location: string, server = 'Linux/6 UPnP/1.0 Test/1') =>
  JSON.stringify({ location, search_target: 'upnp:rootdevice', server, usn: `uuid:x::upnp:rootdevice` });

const SERVER = 'http://127.0.0.1:8200/rootDesc.xml';
const OPENHOME = 'http://127.0.0.1:49200/oh.xml';
const AVT = 'http://127.0.0.2:49152/description.xml';

function describeAs(url: string, deviceType: string, friendlyName: string, UDN?: string): void {
  descriptions.set(url, async () => ({ deviceType, friendlyName, UDN, manufacturer: 'Maker', icons: [], services: {} }));
}

type Event = [string, unknown];

/** A host whose search delivers `events` while its call is open, then settles as `outcome`. */
function hostSearching(events: Event[], outcome: () => unknown = () => null) {
  return installFakeHost(async ({ cmd }) => {
    if (cmd === 'start_ssdp_raw_scan') {
      for (const [event, payload] of events) deliver(event, payload);
      // Let the description fetches of the delivered replies settle, as five seconds would.
      await new Promise((r) => setTimeout(r, 0));
      return outcome();
    }
    return null;
  });
}

const completed = () => vi.mocked(captureEvent).mock.calls.filter(([name]) => name === 'ssdp_devices_completed').map(([, p]) => p);
const queued = () => errorQueue.snapshot().map((e) => [e.type, e.message]);

beforeEach(() => {
  localStorage.clear();
  reloadLibraries();
  errorQueue.clear();
  descriptions.clear();
  vi.mocked(captureEvent).mockClear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  describeAs(SERVER, MEDIA_SERVER_TYPE, 'Shelf', 'uuid:server-1');
  describeAs(OPENHOME, OPENHOME_SOURCE_TYPE, 'Kitchen', 'uuid:oh-1');
  describeAs(AVT, 'urn:schemas-upnp-org:device:MediaRenderer:1', 'Telly', 'uuid:avt-1');
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('scanNetwork', () => {
  const everyKind: Event[] = [
    ['ssdp-response', reply(SERVER, 'Linux UPnP/1.0 MiniDLNA/1.3')],
    ['ssdp-response', reply(OPENHOME)],
    ['ssdp-response', reply(AVT)]
  ];

  it.each<[ScanTarget, number, number]>([
    ['all', 1, 1],
    ['libraries', 1, 0],
    ['renderers', 0, 1]
  ])('target %s keeps %i libraries and %i renderers, and sends both events', async (target, libraries, renderers) => {
    hostSearching(everyKind);
    await scanNetwork(target);
    expect(listLibraries().map((l) => l.libraryId)).toEqual(libraries ? ['uuid:server-1'] : []);
    expect(rendererStore.renderers.map((r) => r.friendlyName)).toEqual(['Local player', ...(renderers ? ['Kitchen'] : [])]);
    expect(vi.mocked(captureEvent).mock.calls).toEqual([
      ['ssdp_scan_setup', { scanTarget: target }],
      ['ssdp_devices_completed', { scan_target: target, libraries_count: libraries, renderers_count: renderers, total_count: libraries + renderers }]
    ]);
  });

  it('stores a new media server disabled with its description, address and server string', async () => {
    hostSearching(everyKind);
    await scanNetwork();
    expect(getLibrary('uuid:server-1')).toMatchObject({
      type: 'dlna',
      enabled: false,
      friendlyName: 'Shelf',
      manufacturer: 'Maker',
      UDN: 'uuid:server-1',
      href: SERVER,
      ip: '127.0.0.1',
      server: 'Linux UPnP/1.0 MiniDLNA/1.3'
    });
    expect(rendererStore.renderers[1]).toMatchObject({ href: OPENHOME, ip: '127.0.0.1', deviceType: OPENHOME_SOURCE_TYPE, enabled: true });
  });

  it('resets the renderers to the local player first, also for a library-only scan', async () => {
    addRenderer({ location: OPENHOME, friendlyName: 'Kitchen' });
    selectRenderer({ rendererHref: OPENHOME });
    hostSearching([]);
    await scanNetwork('libraries');
    expect(rendererStore).toEqual({ renderers: [expect.objectContaining({ href: 'local' })], selectedRendererHref: 'local' });
  });

  it('a known media server keeps its record and takes a new address; every reply counts', async () => {
    addLibrary({ libraryId: 'uuid:server-1', type: 'dlna', friendlyName: 'Renamed', enabled: true, href: 'http://127.0.0.9:8200/rootDesc.xml', ip: '127.0.0.9', importedAt: '2024-01-02 03:04' });
    hostSearching([
      ['ssdp-response', reply(SERVER)],
      ['ssdp-response', reply(SERVER)]
    ]);
    await scanNetwork('libraries');
    expect(listLibraries()).toHaveLength(1);
    expect(getLibrary('uuid:server-1')).toMatchObject({ friendlyName: 'Renamed', enabled: true, importedAt: '2024-01-02 03:04', href: SERVER, ip: '127.0.0.1' });
    expect(JSON.parse(localStorage.getItem('library:uuid:server-1')!)).toMatchObject({ href: SERVER, ip: '127.0.0.1' });
    expect(completed()).toEqual([{ scan_target: 'libraries', libraries_count: 2, renderers_count: 0, total_count: 2 }]);
  });

  it('with no answer sends all counts 0', async () => {
    hostSearching([]);
    await scanNetwork();
    expect(completed()).toEqual([{ scan_target: 'all', libraries_count: 0, renderers_count: 0, total_count: 0 }]);
  });

  it('ends with the search even when a description never comes, and a late one is still kept', async () => {
    let arrive: (value: unknown) => void = () => {};
    descriptions.set(SERVER, () => new Promise((resolve) => (arrive = resolve)));
    hostSearching([
      ['ssdp-response', reply(SERVER)],
      ['ssdp-response', reply(OPENHOME)]
    ]);
    await scanNetwork();
    expect(completed()).toEqual([{ scan_target: 'all', libraries_count: 0, renderers_count: 1, total_count: 1 }]);
    arrive({ deviceType: MEDIA_SERVER_TYPE, friendlyName: 'Late', UDN: 'uuid:late', icons: [], services: {} });
    await vi.waitFor(() => expect(listLibraries().map((l) => l.friendlyName)).toEqual(['Late']));
  });

  it('reports each failing reply once under its context and goes on', async () => {
    describeAs('http://127.0.0.1:8201/no-udn.xml', MEDIA_SERVER_TYPE, 'No id');
    hostSearching([
      ['ssdp-response', 'not json'],
      ['ssdp-response', reply('http://127.0.0.1:9/gone.xml')],
      ['ssdp-response', reply('http://127.0.0.1:8201/no-udn.xml')],
      ['ssdp-response', reply(OPENHOME)]
    ]);
    await scanNetwork();
    const entries = queued();
    expect(entries).toHaveLength(3);
    expect(entries.every(([type, message]) => type === 'warn' && message.startsWith('SSDP RESPONSE | '))).toBe(true);
    expect(entries[1][1]).toBe('SSDP RESPONSE | connection refused: http://127.0.0.1:9/gone.xml');
    expect(entries[2][1]).toBe('SSDP RESPONSE | CRITICAL | addLibrary requires a libraryId');
    expect(rendererStore.renderers.map((r) => r.friendlyName)).toEqual(['Local player', 'Kitchen']);
  });
});

describe('runSsdpScan', () => {
  it('a failed search gives one entry for the event and one for the call, and never rejects', async () => {
    hostSearching([['ssdp-error', 'Multicast: send failed: Network is unreachable']], () => {
      throw 'Multicast: send failed: Network is unreachable';
    });
    await expect(runSsdpScan(() => {})).resolves.toBeUndefined();
    expect(queued()).toEqual([
      ['warn', 'SSDP ERROR | Multicast: send failed: Network is unreachable'],
      ['warn', 'SSDP SCAN | Multicast: send failed: Network is unreachable']
    ]);
  });

  it('hands each device its address and server, and stops listening when the search ends', async () => {
    const calls = hostSearching([['ssdp-response', reply('http://[::1]:8200/rootDesc.xml')]]);
    descriptions.set('http://[::1]:8200/rootDesc.xml', async () => ({ deviceType: MEDIA_SERVER_TYPE, friendlyName: 'Six', icons: [], services: {} }));
    const seen: unknown[] = [];
    await runSsdpScan((found) => void seen.push({ ...found, device: undefined }));
    expect(seen).toEqual([
      { device: undefined, deviceType: MEDIA_SERVER_TYPE, friendlyName: 'Six', location: 'http://[::1]:8200/rootDesc.xml', server: 'Linux/6 UPnP/1.0 Test/1', ip: '[::1]' }
    ]);
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen', 'plugin:event|listen', 'start_ssdp_raw_scan']);
    deliver('ssdp-response', reply(SERVER));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toHaveLength(1);
  });
});
