import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import { productManifestPlugin } from './tools/page-manifest.js';
import { devBridgePlugin } from './tools/dev-bridge.js';

const loopback = { host: '127.0.0.1', port: 5173, strictPort: true };

export default defineConfig({
  base: './',
  // Each build folder passes its own, so that builds from two folders never share Vite's
  // cache or its process lock.
  cacheDir: process.env.PAGEFOLD_VITE_CACHE_DIR,
  resolve: {
    // The desktop shell's page modules: bundled as their own chunks, loaded on first use.
    alias: { '@shell': fileURLToPath(new URL('../../shell/js', import.meta.url)) },
  },
  build: {
    // The app's build passes a folder inside its build folder; by hand it goes under build/.
    outDir: fileURLToPath(new URL('../../build/frontend/dist', import.meta.url)),
    emptyOutDir: true,
    // The page is served from files inside the app; no preload helper or polyfill needed.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  server: loopback,
  preview: { ...loopback, port: 4173 },
  plugins: [productManifestPlugin(), devBridgePlugin()],
});
