// Stand-in until the reachability module lands: the probe of a media server's address.
import { pingUrl } from '../shell/http';
import { isRawOffline } from '../shell/connectivity';

export async function pingMediaServer({ ip, timeout = 1000 }: { ip?: string | null; timeout?: number }): Promise<boolean> {
  if (!ip || isRawOffline()) return false;
  return pingUrl(`http://${ip}:8200`, { timeout });
}
