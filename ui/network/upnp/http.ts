// HTTP under the device client: descriptions by GET, SOAP actions by POST, each with a short connect limit.
import { httpGet, httpPost, type HttpOptions, type HttpResult } from '../../shell/http';
import { DESCRIPTION_LIMIT, SOAP_LIMIT } from './xml';

/** Connect limit of every UPnP request, so a device that is gone fails fast. */
export const UPNP_CONNECT_TIMEOUT = 500;
/** Limit of a whole UPnP request: devices answer in well under this, and a stalled one must not hang a poll. */
export const UPNP_REQUEST_TIMEOUT = 15000;

export interface UpnpGetRequest {
  url: string;
  timeout?: number;
}

export interface UpnpPostRequest extends UpnpGetRequest {
  serviceType: string;
  actionName: string;
  xml: string;
}

export interface UpnpHttp {
  upnpGet(request: UpnpGetRequest): Promise<HttpResult>;
  upnpPost(request: UpnpPostRequest): Promise<HttpResult>;
  makeUpnpGet(request: UpnpGetRequest): Promise<HttpResult>;
  makeUpnpPost(request: UpnpPostRequest): Promise<HttpResult>;
}

/** The transport the glue sends through; the page's HTTP helper by default. */
export interface HttpTransport {
  httpGet(url: string, options: HttpOptions): Promise<HttpResult>;
  httpPost(url: string, body: unknown, options: HttpOptions): Promise<HttpResult>;
}

export function createUpnpHttp(transport: HttpTransport = { httpGet, httpPost }): UpnpHttp {
  // Bodies are read no further than the XML that is read from them may be long.
  const upnpGet = ({ url, timeout = UPNP_CONNECT_TIMEOUT }: UpnpGetRequest) =>
    transport.httpGet(url, { timeout, requestTimeout: UPNP_REQUEST_TIMEOUT, maxBodyBytes: DESCRIPTION_LIMIT });
  const upnpPost = ({ url, serviceType, actionName, xml, timeout = UPNP_CONNECT_TIMEOUT }: UpnpPostRequest) =>
    transport.httpPost(url, xml, {
      headers: { 'content-type': 'text/xml; charset="utf-8"', soapaction: `"${serviceType}#${actionName}"` },
      timeout,
      requestTimeout: UPNP_REQUEST_TIMEOUT,
      maxBodyBytes: SOAP_LIMIT
    });
  return { upnpGet, upnpPost, makeUpnpGet: upnpGet, makeUpnpPost: upnpPost };
}

export const upnpHttp = createUpnpHttp();
export const { upnpGet, upnpPost, makeUpnpGet, makeUpnpPost } = upnpHttp;
