// Inspection worker: parses one exchange file's bytes and answers what it holds, or why it is
// not one, so the page's thread never parses a whole library.
import { failureMessage } from '../../database/exchangeCore';
import { inspectExchangeBytes, type InspectOptions } from './exchangeCheck';

self.onmessage = (event: MessageEvent<{ bytes: Uint8Array; options: InspectOptions }>) => {
  try {
    self.postMessage({ success: true, ...inspectExchangeBytes(event.data.bytes, event.data.options) });
  } catch (error) {
    self.postMessage({ success: false, error: failureMessage(error) });
  }
};
