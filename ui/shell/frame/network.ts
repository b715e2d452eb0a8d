import type { ConnectivityState } from '../connectivity';

/** The network button's title and border by the raw state and the user's override. */
export function networkButton({ isRawOffline, override }: Pick<ConnectivityState, 'isRawOffline' | 'override'>): { title: string; border: string } {
  const state = isRawOffline ? 'Network: Offline' : 'Network: Online';
  if (override === 'online') return { title: `${state}\nForced Online`, border: 'border-2 border-warning' };
  if (override === 'offline') return { title: `${state}\nForced Offline`, border: 'border-2 border-info' };
  return { title: state, border: '' };
}
