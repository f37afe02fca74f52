import './style.css';
import manifest from './manifest.js';
import { render, setHandlers } from './render.js';
import {
  attachZoneDragEvents,
  blockWindowDrops,
  chooseInput,
  dropZoneHooks,
  openNotebook,
  resetPage,
  revealExportFolder,
  startExport,
  startScan,
  subscribeDragDrop,
} from './flows.js';

document.title = `${manifest.productName} — recover your OneNote notes`;
if (manifest.brand?.tint) document.documentElement.style.setProperty('--tint', manifest.brand.tint);
setHandlers({
  chooseInput,
  startScan,
  startExport,
  revealExportFolder,
  openNotebook,
  resetPage,
  attachZoneDrags: (zone) => attachZoneDragEvents(zone, dropZoneHooks),
});
render();
blockWindowDrops();
subscribeDragDrop(dropZoneHooks);
