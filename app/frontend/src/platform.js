// The page's only way out: the desktop shell's command bridge, dialogs and drag-and-drop
// events. The shell's modules are their own chunks, loaded the first time they are needed.
// Outside the shell (an ordinary browser during development) the development bridge
// stands in for them.

import * as dev from './devbridge.js';

// The object the desktop shell's init script defines before the page's scripts run.
export const BRIDGE_OBJECT = '__PAGEFOLD_BRIDGE__';

export function isDesktop() {
  return typeof window !== 'undefined' && window[BRIDGE_OBJECT] != null;
}

const loaded = new Map();
function shellModule(name, load) {
  if (!loaded.has(name)) {
    const promise = load().catch((error) => {
      loaded.delete(name);
      throw error;
    });
    loaded.set(name, promise);
  }
  return loaded.get(name);
}
const core = () => shellModule('core', () => import('@shell/core.js'));
const dialog = () => shellModule('dialog', () => import('@shell/dialog.js'));
const webview = () => shellModule('webview', () => import('@shell/webview.js'));

export async function invokeCommand(command, args) {
  if (!isDesktop()) return dev.invoke(command, args);
  return (await core()).invoke(command, args);
}

// Resolves with the chosen path, or with null when the user cancelled.
export async function openDialog(options) {
  if (!isDesktop()) return dev.open(options);
  const picked = await (await dialog()).open(options);
  return typeof picked === 'string' ? picked : null;
}

// The shell reports drops for the whole window; outside it there is nothing to subscribe to.
export async function onDragDrop(handler) {
  if (!isDesktop()) return;
  await (await webview()).getCurrentWebview().onDragDropEvent(handler);
}

// The overwrite question: in the desktop shell the dialog plug-in's message box, modal over
// the window and named after it, with OK and Cancel (Escape and closing count as Cancel);
// in a plain browser the browser's own prompt. Resolves true for OK.
export async function confirmPrompt(message) {
  if (!isDesktop()) return window.confirm(message);
  return (await (await dialog()).confirm(message)) === true;
}

// A file dropped on the zone's own page events: only the development bridge can turn it
// into a path the engine can read.
export async function stageDroppedFile(file) {
  if (isDesktop()) return null;
  return dev.stageDrop(file);
}
