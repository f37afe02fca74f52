// The dialog plug-in: native file and folder pickers and message boxes.

import { invoke } from './core.js';

// options: { title, defaultPath, multiple, directory, filters: [{ name, extensions }] }.
// Resolves with the chosen path (a list of paths when multiple), or null when cancelled.
export async function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}

// options: { title, defaultPath, filters }. Resolves with the path, or null.
export async function save(options = {}) {
  return invoke('plugin:dialog|save', { options });
}

function messageArgs(text, options, buttons) {
  const opts = typeof options === 'string' ? { title: options } : options || {};
  return { message: String(text), title: opts.title, kind: opts.kind, buttons };
}

// Resolves once the user closed the box.
export async function message(text, options = {}) {
  await invoke('plugin:dialog|message', messageArgs(text, options, 'Ok'));
}

// Yes/No; resolves true for Yes.
export async function ask(text, options = {}) {
  return invoke('plugin:dialog|message', messageArgs(text, options, 'YesNo'));
}

// OK/Cancel; resolves true for OK.
export async function confirm(text, options = {}) {
  return invoke('plugin:dialog|message', messageArgs(text, options, 'OkCancel'));
}
