// Coded errors of the control point.

export type UpnpErrorCode = 'ENOSERVICE' | 'ENOACTION' | 'EUPNP' | `AVT_${number}`;

export class UpnpError extends Error {
  readonly code: UpnpErrorCode;
  readonly extra: Record<string, unknown>;

  constructor(code: UpnpErrorCode, message: string, extra: Record<string, unknown> = {}, options?: { cause?: unknown }) {
    super(`${code}: ${message}`, options);
    this.name = 'UpnpError';
    this.code = code;
    this.extra = extra;
  }
}

// Names and descriptions of the UPnP AVTransport error codes.
const AVT_ERRORS: Record<number, [string, string]> = {
  401: ['Invalid Action', 'No action by that name at this service.'],
  402: [
    'Invalid Args',
    'Could be any of the following: not enough in args, too many in args, no in arg by that name, one or more in args are of the wrong data type.'
  ],
  404: ['Invalid Var', 'No state variable by that name at this service.'],
  501: ['Action Failed', 'May be returned in current state of service prevents invoking that action.'],
  701: [
    'Transition not available',
    'The immediate transition from current transport state to desired transport state is not supported by this device.'
  ],
  702: ['No contents', 'The media does not contain any contents that can be played.'],
  703: ['Read error', 'The media cannot be read (e.g., because of dust or a scratch).'],
  704: [
    'Format not supported for playback',
    'The storage format of the currently loaded media is not supported for playback by this device.'
  ],
  705: [
    'Transport is locked',
    'The transport is "hold locked". While the hold lock switch is on, the device is guarded against operations such as interruption of play or record.'
  ],
  706: ['Write error', 'The media cannot be written (e.g., because of dust or a scratch).'],
  707: ['Media is protected or not writable', 'The media is write-protected or is of a not writable type.'],
  708: [
    'Format not supported for recording',
    'The storage format of the currently loaded media is not supported for recording by this device.'
  ],
  709: ['Media is full', 'There is no free space left on the loaded media.'],
  710: ['Seek mode not supported', 'The specified seek mode is not supported by the device.'],
  711: ['Illegal seek target', 'The specified seek target is not present on the media or is not specified in terms of the seek mode.'],
  712: ['Play mode not supported', 'The specified play mode is not supported by the device.'],
  713: ['Record quality not supported', 'The specified record quality is not supported by the device.'],
  714: ['Illegal MIME-type', 'The specified resource has a MIME-type which is not supported by the AVTransport service.'],
  715: [
    'Content "BUSY"',
    'This indicates the resource is already being played by other means. The actual implementation might detect through HTTP Busy, and returns this error code.'
  ],
  716: ['Resource not found', 'The specified resource cannot be found in the network.'],
  717: ['Play speed not supported', 'The specified playback speed is not supported by the AVTransport service.'],
  718: ['Invalid InstanceID', 'The specified instanceID is invalid for this AVTransport.'],
  737: ['No DNS Server', 'The DNS Server is not available (HTTP error 503).'],
  738: ['Bad Domain Name', 'Unable to resolve the Fully Qualified Domain Name. (HTTP error 502).'],
  739: ['Server Error', 'The server that hosts the resource is unreachable or unresponsive (HTTP error 404/410).']
};

export class AvTransportError extends Error {
  readonly code: `AVT_${number}`;
  readonly extra: Record<string, unknown>;

  constructor(errorCode: number, extra: Record<string, unknown> = {}, options?: { cause?: unknown }) {
    const [message, description] = AVT_ERRORS[errorCode] ?? ['Unknown error', 'No description available'];
    super(`AVTransportError: ${errorCode} - ${message} - ${description}`, options);
    this.name = 'AvTransportError';
    this.code = `AVT_${errorCode}`;
    this.extra = extra;
  }
}

/** The AVTransport error of a code. */
export function avTransportError(errorCode: number, extra: Record<string, unknown> = {}, cause?: unknown): AvTransportError {
  return new AvTransportError(errorCode, extra, cause === undefined ? undefined : { cause });
}

/** Replaces a SOAP fault that carries an error code by the AVTransport error of that code; anything else is left as it is. */
export function mapAvTransportFault(error: unknown): unknown {
  const fault = error as Partial<UpnpError> | undefined;
  if (fault?.code === 'EUPNP') {
    const errorCode = Number(fault.extra?.errorCode);
    if (errorCode) return avTransportError(errorCode, fault.extra, error);
  }
  return error;
}
