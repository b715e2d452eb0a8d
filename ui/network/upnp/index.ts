// The UPnP/DLNA/OpenHome control point as the rest of the interface uses it.
export * from './constants';
export * from './errors';
export * from './http';
export * from './deviceClient';
export * from './didl';
export * from './avTransport';
export * from './openHome';
export * from './renderer';
