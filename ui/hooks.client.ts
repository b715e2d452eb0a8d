import type { ClientInit } from '@sveltejs/kit';
import { installDispatcher } from './platform/ipc';

// The router awaits this before it loads any layout.
export const init: ClientInit = async () => {
  installDispatcher();
};
