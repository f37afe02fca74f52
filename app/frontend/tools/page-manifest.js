// The page's copy of the product manifest: the backend's copy without its development
// block, same keys in the same order. Generated at build time so the two never drift.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const BACKEND_MANIFEST = fileURLToPath(new URL('../../src/product_manifest.json', import.meta.url));

export function pageManifest(jsonText) {
  const manifest = JSON.parse(jsonText);
  if (manifest === null || typeof manifest !== 'object' || Array.isArray(manifest)) {
    throw new Error('the product manifest is not a JSON object');
  }
  delete manifest.dev;
  return manifest;
}

export function manifestPath() {
  return process.env.PAGEFOLD_MANIFEST || BACKEND_MANIFEST;
}

const VIRTUAL_ID = 'virtual:product-manifest';
const RESOLVED_ID = '\0' + VIRTUAL_ID;

export function productManifestPlugin() {
  return {
    name: 'pagefold-product-manifest',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      const path = manifestPath();
      this.addWatchFile(path);
      return `export default ${JSON.stringify(pageManifest(readFileSync(path, 'utf8')))};\n`;
    },
  };
}
