// Calling the shell's commands from a page. `invoke` resolves with the command's result
// and rejects with the message text itself.

const BRIDGE = '__PAGEFOLD_BRIDGE__';

function bridge() {
  const found = typeof window !== 'undefined' ? window[BRIDGE] : undefined;
  if (!found) throw new Error('the desktop shell bridge is not available on this page');
  return found;
}

export function isShell() {
  return typeof window !== 'undefined' && window[BRIDGE] != null;
}

export async function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// Registers a function the shell can call back (events); answers its number.
export function transformCallback(fn, once = false) {
  return bridge().transformCallback(fn, once);
}

export function unregisterCallback(id) {
  bridge().unregisterCallback(id);
}
