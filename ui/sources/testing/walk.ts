// The native folder scan's walk, done by Node for unit tests: every folder that directly holds
// audio files (by extension), before the folders below it.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { ScanFolder } from '../scan';

const AUDIO = new Set(['wv', 'mp3', 'ogg', 'wav', 'm4a', 'aac', 'wma', 'ape', 'flac', 'opus']);

export function walkFolders(root: string): ScanFolder[] {
  const found: ScanFolder[] = [];
  const visit = (path: string) => {
    let names: string[];
    try {
      names = readdirSync(path).sort();
    } catch {
      return;
    }
    const folders: string[] = [];
    const items: ScanFolder['items'] = [];
    for (const name of names) {
      const full = join(path, name);
      if (statSync(full).isDirectory()) folders.push(full);
      else if (AUDIO.has(name.slice(name.lastIndexOf('.') + 1).toLowerCase()) && name.lastIndexOf('.') > 0) items.push({ id: full, title: name, path: full });
    }
    if (items.length > 0) found.push({ id: path, title: path.slice(path.lastIndexOf('/') + 1), path, items });
    folders.forEach(visit);
  };
  visit(root);
  return found;
}

/** A stand-in for `scanFilesystem` over the real files. */
export async function scanWithNode(rootPath: string, onFolder?: (folder: ScanFolder) => void): Promise<{ folders: ScanFolder[] }> {
  const folders = walkFolders(rootPath);
  folders.forEach((folder) => onFolder?.(folder));
  return { folders };
}
