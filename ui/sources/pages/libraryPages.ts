// What the library pages do, apart from how they look: names proposed for new libraries, the
// SMB address split, the switch, the import actions, delete with confirm, and the add-by-address
// probe.
import { resetFoldersSynced } from '../../database/queries';
import { rebuildSearchIndex } from '../../database/search';
import { createDeviceClient, type DeviceDescription } from '../../network/upnp/deviceClient';
import { ask } from '../../platform/dialog';
import { errorQueue } from '../../shell/errors';
import type { SyncErrorEvent, SyncWarning } from '../import';
import { runImport } from '../import';
import { deleteLibrary, updateLibrary, type LibraryRecord } from '../libraries';
import { pingMediaServer } from '../reachability';

/** Connect limits of the add-by-address probe: the LAN answers fast, a tunnel may not. */
export const LAN_PROBE_MS = 1000;
export const TAILSCALE_PROBE_MS = 4000;
export const PROBE_DEBOUNCE_MS = 400;

/** The last non-empty component of a folder path, or "Local Library" for a root. */
export function folderLibraryName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.at(-1) ?? 'Local Library';
}

/** Host and share read from an address typed as smb://host/share, \\host\share or host. */
export function splitSmbAddress(address: string): { host: string; share: string | undefined } {
  const bare = address.replaceAll('smb://', '').replace(/^(\\\\|\/\/)/, '');
  const parts = bare.split(/[\\/]/);
  const host = parts[0] ?? '';
  const share = bare.includes('/') && parts[1] ? parts[1] : undefined;
  return { host, share };
}

export interface SmbForm {
  address: string;
  share: string;
  name: string;
}

/** The share and name the SMB page uses: what was typed, else what the address gives. */
export function smbFormValues({ address, share, name }: SmbForm): { host: string; share: string; name: string } {
  const split = splitSmbAddress(address);
  const usedShare = share || split.share || '';
  const defaultName = usedShare || split.host;
  return { host: split.host, share: usedShare, name: name || defaultName };
}

/** Every error event as JSON indented by two blanks, separated by a line of three hyphens. */
export function importErrorsText(errors: (SyncErrorEvent | SyncWarning)[]): string {
  return errors.map((event) => JSON.stringify(event, null, 2)).join('\n---\n');
}

/** The library record as the debug card shows it: without its password. */
export function recordWithoutPassword(record: LibraryRecord): Omit<LibraryRecord, 'password'> {
  const { password: _password, ...rest } = record;
  return rest;
}

/** The switch of a library row or header: saved, then the search follows. */
export async function setLibraryEnabled(libraryId: string, enabled: boolean): Promise<void> {
  updateLibrary(libraryId, { enabled });
  await rebuildSearchIndex();
}

export function importLibrary(libraryId: string): Promise<void> {
  return runImport({ libraryId });
}

/** Every folder of every library back to new, then the library imported again. */
export async function resyncLibrary(libraryId: string): Promise<void> {
  await resetFoldersSynced();
  await runImport({ libraryId });
}

/** Asks first; on yes the list is shown before the library goes, so its page never shows it gone. */
export async function confirmDeleteLibrary(libraryId: string, goToList: () => Promise<unknown>): Promise<boolean> {
  const yes = await ask('Are you sure you want to delete this library?', { title: 'Zelvic', kind: 'warning' });
  if (!yes) return false;
  await goToList();
  const { foldersPending } = await deleteLibrary(libraryId);
  // The same files can stand in two libraries; the other library's copies are read again.
  if (foldersPending > 0) {
    errorQueue.push({
      type: 'success',
      message: `${foldersPending} ${foldersPending === 1 ? 'folder' : 'folders'} of your other libraries held music of this library and will be read again at the next import.`
    });
  }
  return true;
}

export interface Addresses {
  ip: string;
  tailscaleIp: string;
  lanAvailable?: boolean | null;
  tailscaleAvailable?: boolean | null;
}

/** The address the description is fetched from: the LAN one when it answers, else the tunnel's. */
export function addressToUse({ ip, tailscaleIp, lanAvailable, tailscaleAvailable }: Addresses): string | null {
  if (lanAvailable === true && ip) return ip;
  if (tailscaleAvailable === true && tailscaleIp) return tailscaleIp;
  return null;
}

/** Whether each typed address answers on the media-server port. */
export async function probeAddresses({ ip, tailscaleIp }: Pick<Addresses, 'ip' | 'tailscaleIp'>): Promise<{ lanAvailable: boolean | null; tailscaleAvailable: boolean | null }> {
  const [lanAvailable, tailscaleAvailable] = await Promise.all([
    ip.trim() ? pingMediaServer({ ip: ip.trim(), timeout: LAN_PROBE_MS }) : null,
    tailscaleIp.trim() ? pingMediaServer({ ip: tailscaleIp.trim(), timeout: TAILSCALE_PROBE_MS }) : null
  ]);
  return { lanAvailable, tailscaleAvailable };
}

export interface FetchedDescription {
  description: DeviceDescription;
  url: string;
  address: string;
}

export async function fetchServerDescription(address: string): Promise<FetchedDescription> {
  const url = `http://${address}:8200/rootDesc.xml`;
  const description = await createDeviceClient({ url }).getDeviceDescription();
  return { description, url, address };
}

/** The record the add-by-address page stores for a fetched description. */
export function dlnaLibraryFromDescription(fetched: FetchedDescription, form: { friendlyName: string } & Addresses): Partial<LibraryRecord> {
  return {
    ...fetched.description,
    libraryId: fetched.description.UDN,
    href: fetched.url,
    ip: form.ip.trim(),
    tailscaleIp: form.tailscaleIp.trim(),
    friendlyName: form.friendlyName,
    lanAvailable: form.lanAvailable ?? undefined,
    tailscaleAvailable: form.tailscaleAvailable ?? undefined,
    type: 'dlna',
    enabled: false
  };
}
