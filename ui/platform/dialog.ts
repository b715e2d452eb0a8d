// Native dialogs of the host. A path the user picks joins the file scope, so the page may read
// it (and write the file chosen in a save dialog).
import { invoke } from './ipc';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
}

/** The chosen path, the chosen paths when `multiple`, or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { ...options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { ...options });
}

function messageOptions(options: string | MessageDialogOptions | undefined): MessageDialogOptions {
  return typeof options === 'string' ? { title: options } : (options ?? {});
}

/** Shows a message with one button; resolves once it is closed. */
export async function message(text: string, options?: string | MessageDialogOptions): Promise<void> {
  await invoke('plugin:dialog|message', { message: text, ...messageOptions(options), buttons: 'Ok' });
}

/** A Yes/No question; true when the answer is Yes. */
export function ask(text: string, options?: string | MessageDialogOptions): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|message', { message: text, ...messageOptions(options), buttons: 'YesNo' });
}
