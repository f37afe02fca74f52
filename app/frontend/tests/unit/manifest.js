// The page's manifest copy as the build makes it, for the pure-function tests.
import { readFileSync } from 'node:fs';
import { manifestPath, pageManifest } from '../../tools/page-manifest.js';

export const manifest = pageManifest(readFileSync(manifestPath(), 'utf8'));
