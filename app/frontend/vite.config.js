import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';
import { productManifestPlugin } from './tools/page-manifest.js';
import { devBridgePlugin } from './tools/dev-bridge.js';

const loopback = { host: '127.0.0.1', port: 5173, strictPort: true };

export default defineConfig({
  base: './',
  resolve: {
    // The desktop shell's page modules: bundled as their own chunks, loaded on first use.
    alias: { '@shell': fileURLToPath(new URL('../../shell/js', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    // The page is served from files inside the app; no preload helper or polyfill needed.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  server: loopback,
  preview: { ...loopback, port: 4173 },
  plugins: [productManifestPlugin(), devBridgePlugin()],
});
