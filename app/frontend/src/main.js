import './style.css';
import manifest from './manifest.js';
import { render } from './render.js';
import { blockWindowDrops, dropZoneHooks, subscribeDragDrop } from './flows.js';

document.title = `${manifest.productName} — recover your OneNote notes`;
if (manifest.brand?.tint) document.documentElement.style.setProperty('--tint', manifest.brand.tint);
render();
blockWindowDrops();
subscribeDragDrop(dropZoneHooks);
