import { beforeEach, describe, expect, it, vi } from 'vitest';
import { stubFetch, xmlResponse, type Route } from './testing/fetch';
import { deviceXml, scpdXml, soapFault, soapResponse } from './testing/fixtures';

const plugin = vi.hoisted(() => ({ fetch: (..._: unknown[]): Promise<Response> => Promise.reject('no fetch') }));
vi.mock('../../platform/http', () => ({ fetch: (...args: unknown[]) => plugin.fetch(...args) }));

import { buildSoapEnvelope, createDeviceClient } from './deviceClient';

const BASE = 'http://127.0.0.1:9/dev';
const AVT = 'urn:schemas-upnp-org:service:AVTransport:1';
const CDS = 'urn:schemas-upnp-org:service:ContentDirectory:1';

const description = deviceXml('urn:schemas-upnp-org:device:MediaRenderer:1', [
  { serviceType: AVT, serviceId: 'urn:upnp-org:serviceId:AVTransport', SCPDURL: 'avt.xml', controlURL: '/ctl/avt' },
  { serviceType: CDS, serviceId: 'urn:upnp-org:serviceId:ContentDirectory', SCPDURL: '/cds.xml', controlURL: '/ctl/cds' }
]);

const avtScpd = scpdXml([
  ['Play', [['InstanceID', 'A_ARG_TYPE_InstanceID'], ['Speed', 'TransportPlaySpeed']], []],
  ['SetAVTransportURI', [['InstanceID', 'A_ARG_TYPE_InstanceID'], ['CurrentURI', 'AVTransportURI'], ['CurrentURIMetaData', 'AVTransportURIMetaData']], []],
  ['GetPair', [], [['A', 'A_ARG'], ['B', 'B_ARG']]]
]);
const cdsScpd = scpdXml([
  [
    'Browse',
    [
      ['ObjectID', 'A_ARG_TYPE_ObjectID'],
      ['BrowseFlag', 'A_ARG_TYPE_BrowseFlag'],
      ['Filter', 'A_ARG_TYPE_Filter'],
      ['StartingIndex', 'A_ARG_TYPE_Index'],
      ['RequestedCount', 'A_ARG_TYPE_Count'],
      ['SortCriteria', 'A_ARG_TYPE_SortCriteria']
    ],
    [['Result', 'A_ARG_TYPE_Result'], ['NumberReturned', 'A_ARG_TYPE_Count'], ['TotalMatches', 'A_ARG_TYPE_Count'], ['UpdateID', 'A_ARG_TYPE_UpdateID']]
  ]
]);

let stub: ReturnType<typeof stubFetch>;

function device(routes: Record<string, Route> = {}) {
  stub = stubFetch({
    [`${BASE}/desc.xml`]: description,
    'http://127.0.0.1:9/dev/avt.xml': avtScpd,
    'http://127.0.0.1:9/cds.xml': cdsScpd,
    'http://127.0.0.1:9/ctl/avt': soapResponse(AVT, 'Play', {}),
    ...routes
  });
  plugin.fetch = stub.fetch as typeof plugin.fetch;
  return createDeviceClient({ url: `${BASE}/desc.xml` });
}

const ENVELOPE_HEAD =
  '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' +
  's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>';

describe('SOAP requests', () => {
  it.each([
    ['Play', AVT, { InstanceID: 0, Speed: 1 }, `<u:Play xmlns:u="${AVT}"><InstanceID>0</InstanceID><Speed>1</Speed></u:Play>`],
    [
      'SetAVTransportURI',
      AVT,
      { InstanceID: 0, CurrentURI: 'http://h/a?x=1&y=2', CurrentURIMetaData: '<DIDL-Lite a="b">\'</DIDL-Lite>' },
      `<u:SetAVTransportURI xmlns:u="${AVT}"><InstanceID>0</InstanceID><CurrentURI>http://h/a?x=1&amp;y=2</CurrentURI>` +
        '<CurrentURIMetaData>&lt;DIDL-Lite a=&quot;b&quot;&gt;&apos;&lt;/DIDL-Lite&gt;</CurrentURIMetaData></u:SetAVTransportURI>'
    ],
    [
      'Browse',
      CDS,
      { ObjectID: '64$0', BrowseFlag: 'BrowseDirectChildren', Filter: '*', StartingIndex: 0, RequestedCount: 200, SortCriteria: null },
      `<u:Browse xmlns:u="${CDS}"><ObjectID>64$0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>` +
        '<StartingIndex>0</StartingIndex><RequestedCount>200</RequestedCount><SortCriteria></SortCriteria></u:Browse>'
    ]
  ])('%s is one line, arguments in the order given, texts escaped', (action, serviceType, args, inner) => {
    expect(buildSoapEnvelope(serviceType, action, args)).toBe(`${ENVELOPE_HEAD}${inner}</s:Body></s:Envelope>`);
  });

  it('posts to the control URL with the SOAP headers and the short connect limit', async () => {
    const client = device();
    await client.callAction('AVTransport', 'Play', { InstanceID: 0, Speed: 1 });
    const [post] = stub.posts();
    expect(post.url).toBe('http://127.0.0.1:9/ctl/avt');
    expect(post.headers['content-type']).toBe('text/xml; charset="utf-8"');
    expect(post.headers.soapaction).toBe(`"${AVT}#Play"`);
    expect(post.connectTimeout).toBe(500);
    expect(post.body).toBe(buildSoapEnvelope(AVT, 'Play', { InstanceID: 0, Speed: 1 }));
  });

  it('drops characters XML forbids instead of sending a body the device refuses', () => {
    expect(buildSoapEnvelope(AVT, 'Play', { Speed: 'a\u0001b\u0008c\ud800' })).toContain('<Speed>abc</Speed>');
  });

  it('refuses argument names that are not XML names', () => {
    expect(() => buildSoapEnvelope(AVT, 'Play', { 'a><b': 1 })).toThrow('Not a valid XML element name');
  });
});

describe('descriptions', () => {
  it('are fetched once per client, also for calls made at the same time', async () => {
    const client = device();
    await Promise.all([client.callAction('AVTransport', 'Play', {}), client.callAction('AVTransport', 'Play', {})]);
    await client.callAction('urn:upnp-org:serviceId:AVTransport', 'Play', {});
    expect(stub.sent.filter((r) => r.method === 'GET').map((r) => r.url)).toEqual([`${BASE}/desc.xml`, 'http://127.0.0.1:9/dev/avt.xml']);
    expect(stub.posts()).toHaveLength(3);
  });

  it('a failed fetch is not kept: the next call fetches again', async () => {
    let fail = true;
    const client = device({ [`${BASE}/desc.xml`]: () => (fail ? xmlResponse('busy', 503) : description) });
    await expect(client.getDeviceDescription()).rejects.toThrow('HTTP 503');
    fail = false;
    await expect(client.getDeviceDescription()).resolves.toMatchObject({ friendlyName: 'Test device' });
  });

  it('read the root device and its embedded devices, first match winning, URLs made absolute against the fetched URL', async () => {
    const xml =
      '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><URLBase>http://10.0.0.9:1/</URLBase><device>' +
      '<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Shelf &amp; Co &#233;</friendlyName>' +
      '<modelNumber>007</modelNumber><iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height>' +
      '<depth>24</depth><url>icons/a.png</url></icon></iconList><deviceList><device><deviceType>urn:x:device:Inner:1</deviceType>' +
      '<manufacturer>Inner maker</manufacturer><serviceList><service><serviceType>urn:x:service:S:1</serviceType>' +
      '<serviceId>urn:x:serviceId:S</serviceId><SCPDURL>/s1.xml</SCPDURL><controlURL>/c1</controlURL><eventSubURL>/e1</eventSubURL></service>' +
      '<service><serviceType>urn:x:service:S:2</serviceType><serviceId>urn:x:serviceId:S</serviceId><SCPDURL>http://127.0.0.1:7/s2.xml</SCPDURL>' +
      '<controlURL>c2</controlURL><eventSubURL></eventSubURL></service></serviceList></device></deviceList></device></root>';
    const client = device({ [`${BASE}/desc.xml`]: xml });
    const desc = await client.getDeviceDescription();
    expect(desc).toMatchObject({
      deviceType: 'urn:schemas-upnp-org:device:MediaServer:1',
      friendlyName: 'Shelf & Co é',
      manufacturer: 'Inner maker',
      modelNumber: '007',
      icons: [{ mimetype: 'image/png', width: '48', height: '48', depth: '24', url: 'http://127.0.0.1:9/dev/icons/a.png' }]
    });
    expect(desc).not.toHaveProperty('modelName');
    expect({ ...desc.services }).toEqual({
      'urn:x:serviceId:S': {
        serviceType: 'urn:x:service:S:2',
        SCPDURL: 'http://127.0.0.1:7/s2.xml',
        controlURL: 'http://127.0.0.1:9/dev/c2',
        eventSubURL: ''
      }
    });
  });

  it('read actions with their arguments by direction, and state variables', async () => {
    const xml = scpdXml(
      [['Seek', [['InstanceID', 'A_ARG_TYPE_InstanceID'], ['Unit', 'A_ARG_TYPE_SeekMode']], [['Done', 'X']]]],
      [['A_ARG_TYPE_SeekMode', 'string', false, ['REL_TIME', 'TRACK_NR']]]
    ).replace('</dataType>', '</dataType><defaultValue>REL_TIME</defaultValue>');
    const client = device({ 'http://127.0.0.1:9/dev/avt.xml': xml });
    const service = await client.getServiceDescription('AVTransport');
    expect(service.actions.Seek).toEqual({
      inputs: [
        { name: 'InstanceID', relatedStateVariable: 'A_ARG_TYPE_InstanceID' },
        { name: 'Unit', relatedStateVariable: 'A_ARG_TYPE_SeekMode' }
      ],
      outputs: [{ name: 'Done', relatedStateVariable: 'X' }]
    });
    expect(service.stateVariables.A_ARG_TYPE_SeekMode).toEqual({
      dataType: 'string',
      sendEvents: 'no',
      allowedValues: ['REL_TIME', 'TRACK_NR'],
      defaultValue: 'REL_TIME'
    });
  });

  it('names from the device cannot reach the object prototype', async () => {
    const xml = scpdXml([['__proto__', [], [['polluted', 'X']]]]);
    const client = device({ 'http://127.0.0.1:9/dev/avt.xml': xml });
    const service = await client.getServiceDescription('AVTransport');
    expect(Object.keys(service.actions)).toEqual(['__proto__']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it.each([
    ['a description over 1 MiB', `<root><device>${'<x>y</x>'.repeat(140000)}</device></root>`, 'larger than 1048576 bytes'],
    [
      'a description with a DOCTYPE',
      '<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><root><device><friendlyName>&b;</friendlyName></device></root>',
      'DOCTYPE refused'
    ],
    ['a document without a device', '<root><nothing/></root>', 'without a device element']
  ])('%s is refused', async (_, xml, message) => {
    const client = device({ [`${BASE}/desc.xml`]: xml });
    await expect(client.getDeviceDescription()).rejects.toThrow(message);
  });
});

describe('action results', () => {
  it('hold every declared output as raw text, empty when the reply lacks it', async () => {
    const client = device({ 'http://127.0.0.1:9/ctl/avt': soapResponse(AVT, 'GetPair', { B: '007' }) });
    await expect(client.callAction('AVTransport', 'GetPair')).resolves.toEqual({ A: '', B: '007' });
  });

  it('are read whatever prefixes the device uses for the envelope and the response', async () => {
    const reply =
      '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' +
      `<m:GetPairResponse xmlns:m="${AVT}"><A> 1984 </A><B>x &amp;amp; y</B></m:GetPairResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>`;
    const client = device({ 'http://127.0.0.1:9/ctl/avt': reply });
    await expect(client.callAction('AVTransport', 'GetPair')).resolves.toEqual({ A: '1984', B: 'x &amp; y' });
  });

  it('an endless description or answer is read no further than its limit', async () => {
    let pulled = 0;
    const endless = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            pulled += 65536;
            controller.enqueue(new Uint8Array(65536).fill(0x20));
          }
        }),
        { headers: { 'content-type': 'text/xml' } }
      );
    const client = device({ [`${BASE}/desc.xml`]: () => endless() });
    await expect(client.getDeviceDescription()).rejects.toThrow('Response body larger than 1048576 bytes');
    expect(pulled).toBeLessThan(2 * 1048576);
    pulled = 0;
    const answering = device({ 'http://127.0.0.1:9/ctl/avt': () => endless() });
    await expect(answering.callAction('AVTransport', 'GetPair')).rejects.toThrow('Response body larger than 8388608 bytes');
    expect(pulled).toBeLessThan(2 * 8388608);
  });

  it('an answer over 8 MiB is refused', async () => {
    const client = device({ 'http://127.0.0.1:9/ctl/avt': soapResponse(AVT, 'GetPair', { A: 'x'.repeat(8 * 1024 * 1024 + 1) }) });
    await expect(client.callAction('AVTransport', 'GetPair')).rejects.toThrow('larger than 8388608 bytes');
  });
});

describe('failures', () => {
  it.each([
    ['a fault with code and blanks', soapFault(718, '  Invalid InstanceID \n'), 500, 'EUPNP: Invalid InstanceID', { errorCode: 718, httpCode: 500 }],
    ['a fault without UPnPError', soapFault(), 500, 'EUPNP: Unknown error', { errorCode: 0, httpCode: 500 }],
    ['an HTML error page', '<html><body>Internal error</body></html>', 500, 'EUPNP: Unknown error', { errorCode: 0, httpCode: 500 }],
    ['a fault under another status', soapFault(401, 'Invalid Action'), 404, 'EUPNP: Invalid Action', { errorCode: 401, httpCode: 404 }]
  ])('%s raises EUPNP', async (_, body, status, message, extra) => {
    const client = device({ 'http://127.0.0.1:9/ctl/avt': xmlResponse(body, status) });
    const error = await client.callAction('AVTransport', 'Play', { InstanceID: 0, Speed: 1 }).catch((e) => e);
    expect(error).toMatchObject({ code: 'EUPNP', message, extra });
  });

  it('a service the device does not list fails before anything is posted, naming the full id', async () => {
    const client = device();
    const error = await client.callAction('X', 'Play').catch((e) => e);
    expect(error).toMatchObject({ code: 'ENOSERVICE', message: 'ENOSERVICE: Service urn:upnp-org:serviceId:X not provided by device', extra: {} });
    expect(stub.posts()).toHaveLength(0);
  });

  it('an action the service does not list fails before anything is posted', async () => {
    const client = device();
    const error = await client.callAction('AVTransport', 'Record').catch((e) => e);
    expect(error).toMatchObject({ code: 'ENOACTION', message: 'ENOACTION: Action Record not implemented by service' });
    expect(stub.posts()).toHaveLength(0);
  });

  it('a failure without a reply passes through with its network code', async () => {
    const client = device({ 'http://127.0.0.1:9/ctl/avt': () => Promise.reject('error sending request: connection refused') });
    await expect(client.callAction('AVTransport', 'Play')).rejects.toMatchObject({ code: 'ECONNREFUSED' });
  });
});

beforeEach(() => {
  plugin.fetch = () => Promise.reject('no fetch');
});
