// Desktop preparation at start-up: keyboard shortcuts, application-data folders, folder grants.

export interface WindowControl {
  hide(): Promise<unknown>;
  close(): Promise<unknown>;
}

export interface FolderLibrary {
  rootPath?: string;
}

export interface DesktopServices {
  currentWindow(): WindowControl;
  initAppDataDirs(): Promise<unknown>;
  listLibraries(filter: { type: 'filesystem' }): FolderLibrary[];
  allowFolder(args: { path: string | undefined }): Promise<unknown>;
  isSchemeRegistered(scheme: string): Promise<boolean>;
}

/** Ctrl/Meta+Q closes the window; Alt+Left and Alt+Right walk the page history. */
export function shortcutHandler(currentWindow: () => WindowControl): (event: KeyboardEvent) => void {
  return (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'q') {
      event.preventDefault();
      const win = currentWindow();
      // Both requests go at once; closing the only window ends the program.
      win.hide().catch(() => {});
      win.close().catch(() => {});
      return;
    }
    if (!event.altKey) return;
    if (event.key === 'ArrowLeft') history.back();
    else if (event.key === 'ArrowRight') history.forward();
  };
}

export async function initDesktop(services: DesktopServices): Promise<void> {
  globalThis.addEventListener('keydown', shortcutHandler(services.currentWindow));

  await services.initAppDataDirs();
  console.debug('FS init OK.');

  const folders = services.listLibraries({ type: 'filesystem' });
  if (folders.length > 0) {
    console.info(`Restoring permissions for ${folders.length} libraries...`);
    // A folder that cannot be granted must not hold up the others or the start.
    await Promise.allSettled(folders.map(async (library) => services.allowFolder({ path: library.rootPath })));
  }

  services.isSchemeRegistered('zelvic').then(
    (registered) => console.info('Scheme registered:', { registered }),
    (failure) => console.warn('Scheme registration issue:', failure)
  );
}
