// The one way the interface talks UPnP to a device: its descriptions, and its actions over SOAP 1.1.
import { SERVICE_ID_PREFIX } from './constants';
import { UpnpError } from './errors';
import { upnpHttp, type UpnpHttp } from './http';
import {
  bodyText,
  DESCRIPTION_LIMIT,
  escapeXml,
  findAll,
  findFirst,
  parseXmlRecord,
  parseXmlTree,
  SOAP_LIMIT,
  textContent,
  valueText,
  type XmlElement,
  type XmlRecord
} from './xml';

export interface DeviceIcon {
  mimetype: string;
  width: string;
  height: string;
  depth: string;
  url: string;
}

export interface DeviceService {
  serviceType: string;
  SCPDURL: string;
  controlURL: string;
  eventSubURL: string;
}

export interface DeviceDescription {
  deviceType?: string;
  friendlyName?: string;
  manufacturer?: string;
  manufacturerURL?: string;
  modelName?: string;
  modelNumber?: string;
  modelDescription?: string;
  UDN?: string;
  icons: DeviceIcon[];
  /** By full service id. */
  services: Record<string, DeviceService>;
}

export interface ActionArgument {
  name: string;
  relatedStateVariable: string;
}

export interface ServiceAction {
  inputs: ActionArgument[];
  outputs: ActionArgument[];
}

export interface StateVariable {
  dataType: string;
  sendEvents?: string;
  allowedValues: string[];
  defaultValue?: string;
}

export interface ServiceDescription {
  actions: Record<string, ServiceAction>;
  stateVariables: Record<string, StateVariable>;
}

export type ActionArgs = Record<string, unknown>;
export type ActionOutputs = Record<string, string>;

export interface DeviceClient {
  getDeviceDescription(): Promise<DeviceDescription>;
  getServiceDescription(serviceId: string): Promise<ServiceDescription>;
  callAction(serviceId: string, action: string, args?: ActionArgs): Promise<ActionOutputs>;
}

const SOAP_ENVELOPE_NS = 'http://schemas.xmlsoap.org/soap/envelope/';
const SOAP_ENCODING = 'http://schemas.xmlsoap.org/soap/encoding/';
const XML_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;

/** "ContentDirectory" means "urn:upnp-org:serviceId:ContentDirectory"; an id with a colon is already full. */
export function fullServiceId(serviceId: string): string {
  return serviceId.includes(':') ? serviceId : SERVICE_ID_PREFIX + serviceId;
}

function xmlName(name: string): string {
  if (!XML_NAME.test(name)) throw new Error(`Not a valid XML element name: ${name}`);
  return name;
}

/** The SOAP 1.1 request of one action, on one line, the arguments in the order given. */
export function buildSoapEnvelope(serviceType: string, action: string, args: ActionArgs = {}): string {
  const name = xmlName(action);
  const body = Object.entries(args)
    .map(([key, value]) => `<${xmlName(key)}>${escapeXml(value ?? '')}</${key}>`)
    .join('');
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    `<s:Envelope xmlns:s="${SOAP_ENVELOPE_NS}" s:encodingStyle="${SOAP_ENCODING}">` +
    `<s:Body><u:${name} xmlns:u="${escapeXml(serviceType)}">${body}</u:${name}></s:Body></s:Envelope>`
  );
}

// Null-prototype records: names come from the device and must not reach Object.prototype.
function record<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>;
}

function absoluteUrl(value: string | undefined, base: string): string {
  if (!value) return '';
  try {
    return new URL(value, base).toString();
  } catch {
    return value;
  }
}

function childText(element: XmlElement, name: string): string | undefined {
  const found = findFirst(element, name);
  return found ? textContent(found).trim() : undefined;
}

export function readDeviceDescription(text: string, url: string): DeviceDescription {
  const device = findFirst(parseXmlTree(text, DESCRIPTION_LIMIT), 'device');
  if (!device) throw new Error(`Device description without a device element: ${url}`);
  const description: DeviceDescription = { icons: [], services: record() };
  for (const key of ['deviceType', 'friendlyName', 'manufacturer', 'manufacturerURL', 'modelName', 'modelNumber', 'modelDescription', 'UDN'] as const) {
    const value = childText(device, key);
    if (value !== undefined) description[key] = value;
  }
  description.icons = findAll(device, 'icon').map((icon) => ({
    mimetype: childText(icon, 'mimetype') ?? '',
    width: childText(icon, 'width') ?? '',
    height: childText(icon, 'height') ?? '',
    depth: childText(icon, 'depth') ?? '',
    url: absoluteUrl(childText(icon, 'url'), url)
  }));
  for (const service of findAll(device, 'service')) {
    description.services[childText(service, 'serviceId') ?? ''] = {
      serviceType: childText(service, 'serviceType') ?? '',
      SCPDURL: absoluteUrl(childText(service, 'SCPDURL'), url),
      controlURL: absoluteUrl(childText(service, 'controlURL'), url),
      eventSubURL: absoluteUrl(childText(service, 'eventSubURL'), url)
    };
  }
  return description;
}

export function readServiceDescription(text: string): ServiceDescription {
  const doc = parseXmlTree(text, DESCRIPTION_LIMIT);
  const description: ServiceDescription = { actions: record(), stateVariables: record() };
  for (const action of findAll(doc, 'action')) {
    const entry: ServiceAction = { inputs: [], outputs: [] };
    for (const argument of findAll(action, 'argument')) {
      const arg = { name: childText(argument, 'name') ?? '', relatedStateVariable: childText(argument, 'relatedStateVariable') ?? '' };
      (childText(argument, 'direction') === 'in' ? entry.inputs : entry.outputs).push(arg);
    }
    description.actions[childText(action, 'name') ?? ''] = entry;
  }
  for (const variable of findAll(doc, 'stateVariable')) {
    const entry: StateVariable = {
      dataType: childText(variable, 'dataType') ?? '',
      allowedValues: findAll(variable, 'allowedValue').map((value) => textContent(value).trim())
    };
    if ('sendEvents' in variable.attributes) entry.sendEvents = variable.attributes.sendEvents;
    const defaultValue = childText(variable, 'defaultValue');
    if (defaultValue !== undefined) entry.defaultValue = defaultValue;
    description.stateVariables[childText(variable, 'name') ?? ''] = entry;
  }
  return description;
}

function member(value: unknown, name: string): XmlRecord {
  const found = value && typeof value === 'object' ? (value as XmlRecord)[name] : undefined;
  const first = Array.isArray(found) ? found[0] : found;
  return first && typeof first === 'object' ? (first as XmlRecord) : {};
}

/** A reply that is not a success: the UPnP fault it carries, as far as it can be read. */
function faultError(text: string, httpCode: number): UpnpError {
  let detail: XmlRecord = {};
  try {
    const envelope = parseXmlRecord(text, SOAP_LIMIT, { localNames: true });
    detail = member(member(member(member(envelope, 'Envelope'), 'Body'), 'Fault'), 'detail');
    detail = member(detail, 'UPnPError');
  } catch {
    // An answer that is no SOAP at all (an HTML error page) is still a fault of that status.
  }
  const description = valueText(detail.errorDescription).trim();
  const errorCode = Number.parseInt(valueText(detail.errorCode).trim(), 10);
  return new UpnpError('EUPNP', description || 'Unknown error', {
    errorCode: Number.isFinite(errorCode) ? errorCode : 0,
    httpCode
  });
}

interface Reply {
  data: unknown;
  status: number;
}

function replyOf(error: unknown): Reply | undefined {
  const response = (error as { response?: Partial<Reply> } | null)?.response;
  return response && typeof response.status === 'number' ? { data: response.data, status: response.status } : undefined;
}

export function createDeviceClient({ url, http = upnpHttp }: { url: string; http?: UpnpHttp }): DeviceClient {
  let deviceDescription: Promise<DeviceDescription> | undefined;
  const serviceDescriptions = new Map<string, Promise<ServiceDescription>>();

  // Promises are cached so calls made at once share one fetch; a failed fetch is forgotten and retried.
  function cached<T>(get: () => Promise<T> | undefined, set: (p: Promise<T> | undefined) => void, load: () => Promise<T>): Promise<T> {
    const existing = get();
    if (existing) return existing;
    const loading = load();
    set(loading);
    loading.catch(() => {
      if (get() === loading) set(undefined);
    });
    return loading;
  }

  function getDeviceDescription(): Promise<DeviceDescription> {
    return cached(
      () => deviceDescription,
      (p) => (deviceDescription = p),
      async () => {
        const reply = await http.makeUpnpGet({ url });
        return readDeviceDescription(await bodyText(reply.data, DESCRIPTION_LIMIT), url);
      }
    );
  }

  async function serviceOf(serviceId: string): Promise<[string, DeviceService]> {
    const id = fullServiceId(serviceId);
    const service = (await getDeviceDescription()).services[id];
    if (!service) throw new UpnpError('ENOSERVICE', `Service ${id} not provided by device`);
    return [id, service];
  }

  async function getServiceDescription(serviceId: string): Promise<ServiceDescription> {
    const [id, service] = await serviceOf(serviceId);
    return cached(
      () => serviceDescriptions.get(id),
      (p) => (p ? serviceDescriptions.set(id, p) : serviceDescriptions.delete(id)),
      async () => {
        const reply = await http.makeUpnpGet({ url: service.SCPDURL });
        return readServiceDescription(await bodyText(reply.data, DESCRIPTION_LIMIT));
      }
    );
  }

  async function callAction(serviceId: string, action: string, args: ActionArgs = {}): Promise<ActionOutputs> {
    const [, service] = await serviceOf(serviceId);
    const declared = (await getServiceDescription(serviceId)).actions[action];
    if (!declared) throw new UpnpError('ENOACTION', `Action ${action} not implemented by service`);
    const xml = buildSoapEnvelope(service.serviceType, action, args);

    let reply: Reply;
    try {
      reply = await http.makeUpnpPost({ url: service.controlURL, serviceType: service.serviceType, actionName: action, xml });
    } catch (error) {
      const carried = replyOf(error);
      if (!carried) throw error;
      reply = carried;
    }
    if (reply.status !== 200) {
      let text = '';
      try {
        text = await bodyText(reply.data, SOAP_LIMIT);
      } catch {
        // Unreadable fault bodies still fail with the status.
      }
      throw faultError(text, reply.status);
    }

    // Prefixes differ between devices (s:, SOAP-ENV:, m:), so the reply is read by local names.
    const envelope = parseXmlRecord(await bodyText(reply.data, SOAP_LIMIT), SOAP_LIMIT, { localNames: true });
    const response = member(member(member(envelope, 'Envelope'), 'Body'), `${action}Response`);
    const outputs = record<string>();
    for (const { name } of declared.outputs) outputs[name] = valueText(response[name]);
    return outputs;
  }

  return { getDeviceDescription, getServiceDescription, callAction };
}
