// Renderer clients by device type.
import { createAvTransportClient, type AvTransportClient } from './avTransport';
import { DEVICE_TYPES } from './constants';
import { createDeviceClient } from './deviceClient';
import type { DidlOptions } from './didl';
import { upnpHttp, type UpnpHttp } from './http';
import { createOpenHomeClient, type OpenHomeClient } from './openHome';

export type RendererClient = OpenHomeClient | AvTransportClient;

export interface RendererClientOptions {
  http?: UpnpHttp;
  /** The renderer's description URL. */
  address: string;
  deviceType: string;
  /** Overlaid on the metadata options of every track handed to an OpenHome renderer. */
  extraOptions?: DidlOptions;
}

export function createRendererClient({ http = upnpHttp, address, deviceType, extraOptions = {} }: RendererClientOptions): RendererClient {
  if (deviceType === DEVICE_TYPES.openHomeRenderer) return createOpenHomeClient(createDeviceClient({ url: address, http }), extraOptions);
  if (deviceType === DEVICE_TYPES.avTransportRenderer) return createAvTransportClient(createDeviceClient({ url: address, http }));
  throw new Error(`Unsupported deviceType: ${deviceType}`);
}
