// The page's own window: hiding and closing it, and a few cheap facts about it.
import { invoke } from './ipc';

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export class AppWindow {
  constructor(readonly label: string) {}

  #call<T>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label });
  }

  async hide(): Promise<void> {
    await this.#call('hide');
  }

  async close(): Promise<void> {
    await this.#call('close');
  }

  title(): Promise<string> {
    return this.#call('title');
  }

  isVisible(): Promise<boolean> {
    return this.#call('is_visible');
  }

  isFocused(): Promise<boolean> {
    return this.#call('is_focused');
  }

  isMaximized(): Promise<boolean> {
    return this.#call('is_maximized');
  }

  isMinimized(): Promise<boolean> {
    return this.#call('is_minimized');
  }

  isFullscreen(): Promise<boolean> {
    return this.#call('is_fullscreen');
  }

  isResizable(): Promise<boolean> {
    return this.#call('is_resizable');
  }

  scaleFactor(): Promise<number> {
    return this.#call('scale_factor');
  }

  innerSize(): Promise<Size> {
    return this.#call('inner_size');
  }

  outerSize(): Promise<Size> {
    return this.#call('outer_size');
  }

  outerPosition(): Promise<Position> {
    return this.#call('outer_position');
  }

  theme(): Promise<'light' | 'dark'> {
    return this.#call('theme');
  }
}

/** The program has one window, "main". */
export function getCurrentWindow(): AppWindow {
  return new AppWindow('main');
}
