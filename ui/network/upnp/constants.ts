// Device types, object classes and service ids the control point compares with.

export const DEVICE_TYPES = {
  mediaServer: 'urn:schemas-upnp-org:device:MediaServer:1',
  openHomeRenderer: 'urn:av-openhome-org:device:Source:1',
  avTransportRenderer: 'urn:schemas-upnp-org:device:MediaRenderer:1'
} as const;

export const UPNP_CLASSES = {
  musicTrack: 'object.item.audioItem.musicTrack',
  musicAlbum: 'object.container.album.musicAlbum'
} as const;

/** Prefix that turns a short service id ("ContentDirectory") into a full one. */
export const SERVICE_ID_PREFIX = 'urn:upnp-org:serviceId:';
