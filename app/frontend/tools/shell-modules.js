// The desktop shell's page modules live in shell/js and are bundled as their own chunks.
// While a checkout has no shell yet, a stand-in that refuses every call keeps the page
// buildable; the build says so.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const SHELL_JS = fileURLToPath(new URL('../../../shell/js', import.meta.url));

export function shellModulesPlugin() {
  return {
    name: 'pagefold-shell-modules',
    enforce: 'pre',
    resolveId(id) {
      const match = /^@shell\/(\w+)\.js$/.exec(id);
      if (!match) return null;
      const file = `${SHELL_JS}/${match[1]}.js`;
      if (existsSync(file)) return file;
      this.warn(`${file} is missing; the page gets a stand-in that refuses every call`);
      return `\0shell-missing/${match[1]}.js`;
    },
    load(id) {
      if (!id.startsWith('\0shell-missing/')) return null;
      return 'const missing = () => Promise.reject("The desktop shell is missing from this build.");\n' +
        'export const invoke = missing;\nexport const open = missing;\n' +
        'export const getCurrentWebview = () => ({ onDragDropEvent: missing });\n';
    },
  };
}
