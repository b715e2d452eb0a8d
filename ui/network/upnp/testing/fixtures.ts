// Small XML documents for tests: device and service descriptions, SOAP answers and faults.
import { escapeXml } from '../xml';

export interface FixtureService {
  serviceType: string;
  serviceId: string;
  SCPDURL: string;
  controlURL: string;
  eventSubURL?: string;
}

export function deviceXml(deviceType: string, services: FixtureService[], extra = ''): string {
  const list = services
    .map(
      (s) =>
        `<service><serviceType>${s.serviceType}</serviceType><serviceId>${s.serviceId}</serviceId>` +
        `<SCPDURL>${s.SCPDURL}</SCPDURL><controlURL>${s.controlURL}</controlURL><eventSubURL>${s.eventSubURL ?? ''}</eventSubURL></service>`
    )
    .join('');
  return (
    '<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>' +
    `<device><deviceType>${deviceType}</deviceType><friendlyName>Test device</friendlyName><UDN>uuid:test</UDN>${extra}` +
    `<serviceList>${list}</serviceList></device></root>`
  );
}

/** An action as [name, inputs, outputs]; each argument as [name, related state variable]. */
export type FixtureAction = [name: string, inputs: [string, string][], outputs: [string, string][]];
/** A state variable as [name, dataType, evented]. */
export type FixtureVariable = [name: string, dataType: string, evented?: boolean, allowed?: string[]];

export function scpdXml(actions: FixtureAction[], variables: FixtureVariable[] = []): string {
  const argument = (direction: string) => ([name, related]: [string, string]) =>
    `<argument><name>${name}</name><direction>${direction}</direction><relatedStateVariable>${related}</relatedStateVariable></argument>`;
  const actionList = actions
    .map(
      ([name, inputs, outputs]) =>
        `<action><name>${name}</name><argumentList>${inputs.map(argument('in')).join('')}${outputs.map(argument('out')).join('')}</argumentList></action>`
    )
    .join('');
  const variableList = variables
    .map(([name, dataType, evented = false, allowed]) => {
      const allowedList = allowed ? `<allowedValueList>${allowed.map((v) => `<allowedValue>${v}</allowedValue>`).join('')}</allowedValueList>` : '';
      return `<stateVariable sendEvents="${evented ? 'yes' : 'no'}"><name>${name}</name><dataType>${dataType}</dataType>${allowedList}</stateVariable>`;
    })
    .join('');
  return (
    '<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>' +
    `<actionList>${actionList}</actionList><serviceStateTable>${variableList}</serviceStateTable></scpd>`
  );
}

export function soapResponse(serviceType: string, action: string, outputs: Record<string, string | number>): string {
  const body = Object.entries(outputs)
    .map(([name, value]) => `<${name}>${escapeXml(String(value))}</${name}>`)
    .join('');
  return (
    '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' +
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' +
    `<u:${action}Response xmlns:u="${serviceType}">${body}</u:${action}Response></s:Body></s:Envelope>`
  );
}

/** A UPnP fault; without a code there is no UPnPError part at all. */
export function soapFault(errorCode?: number, errorDescription = ''): string {
  const detail =
    errorCode === undefined
      ? ''
      : `<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>${errorCode}</errorCode>` +
        `<errorDescription>${escapeXml(errorDescription)}</errorDescription></UPnPError></detail>`;
  return (
    '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' +
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>' +
    `<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>${detail}</s:Fault></s:Body></s:Envelope>`
  );
}

/** The DIDL-Lite of a Browse page, with the given containers and items written inside. */
export function didlXml(body: string): string {
  return (
    '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" ' +
    `xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">${body}</DIDL-Lite>`
  );
}
