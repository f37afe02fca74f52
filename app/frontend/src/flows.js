// What happens when the user acts: choose or drop a file, scan, export, show the folder,
// start over. Every flow changes the state and renders; the backend is reached only
// through the platform module.

import manifest from './manifest.js';
import { state, resetState } from './state.js';
import { render } from './render.js';
import { buildPreview } from './adapter.js';
import { exportFailure, firstDigest, rejectionFailure, writtenOf } from './outcome.js';
import { loadPictureProof } from './gallery.js';
import { chooseDropped, dropRejectMessage, rejectionText } from './texts.js';
import { confirmPrompt, invokeCommand, isDesktop, onDragDrop, openDialog, stageDroppedFile } from './platform.js';

const OVERWRITE_REFUSAL = 'That folder already has something in it';

// Resolves once the screen just rendered has been painted: the first frame draws it, the
// second begins after that. A hidden window draws no frames, so a timer stands in.
function afterPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 500);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

// What the user answered, or null when the dialog or question could not be shown: a failing
// one shows nothing, and the screen stays as it was.
async function answerOf(ask, what) {
  try {
    return await ask();
  } catch (error) {
    console.warn(`${what}:`, error);
    return null;
  }
}

// true for OK, false for Cancel, null when the prompt failed.
const confirmAnswer = (text) => answerOf(() => confirmPrompt(text), 'The question could not be shown');
const dialogAnswer = (options) => answerOf(() => openDialog(options), 'The dialog failed');

// A dialog or question takes the focus out of the page; it comes back to what the user
// would do next on the screen that stays.
const focusOn = (id) => document.getElementById(id)?.focus();

function fileDialogOptions() {
  const options = { multiple: false, directory: false };
  const extensions = manifest.acceptedExtensions ?? [];
  if (manifest.inputMode === 'file' && extensions.length > 0) {
    options.filters = [{ name: 'Supported files', extensions: [...extensions] }];
  }
  return options;
}

export async function chooseInput() {
  const picked = await dialogAnswer(fileDialogOptions());
  if (typeof picked !== 'string') {
    focusOn('dropzone');
    return;
  }
  state.inputPath = picked;
  state.phase = 'chosen';
  state.dropMessage = null;
  render();
  focusOn('scan-btn');
}

function showFailure(failure) {
  state.phase = 'error';
  state.failure = failure;
  state.errorMessage = failure.why;
  // A folder that holds part of an export can be shown.
  if (failure.reveal) state.exportDir = failure.reveal;
  render();
}

export async function startScan() {
  if (!state.inputPath) return;
  state.phase = 'scanning';
  state.proof = null;
  state.failure = null;
  state.previewDigest = null;
  render();
  let answer;
  try {
    answer = await invokeCommand('run_quarve', {
      inputPath: state.inputPath,
      exportDir: null,
      phase: 'preview',
      overwriteConfirmed: false,
    });
  } catch (error) {
    state.preview = null;
    showFailure(rejectionFailure(rejectionText(error), { run: 'scan', input: state.inputPath }));
    return;
  }
  const model = buildPreview(manifest, answer);
  state.preview = model;
  state.previewDigest = firstDigest(answer);
  if (!model.ok) {
    state.phase = 'error';
    render();
    return;
  }
  const proof = await loadPictureProof(manifest, model, invokeCommand);
  state.proof = proof;
  if (proof.totalFound > 0) {
    console.info(`Picture proof: ${proof.thumbs.length} of ${proof.totalFound} shown in ${Math.round(proof.elapsedMs)} ms`);
  }
  state.phase = 'preview';
  render();
}

const chooseFolder = () => dialogAnswer({ directory: true, multiple: false });

export async function startExport() {
  if (!state.inputPath) return;
  const folder = await chooseFolder();
  if (typeof folder !== 'string') {
    focusOn('export-btn');
    return;
  }
  await runExport(folder, false);
}

export async function runExport(folder, overwriteConfirmed) {
  if (!state.inputPath) return;
  state.phase = 'exporting';
  state.failure = null;
  render();
  let answer;
  try {
    answer = await invokeCommand('run_quarve', {
      inputPath: state.inputPath,
      exportDir: folder,
      phase: 'export',
      overwriteConfirmed,
    });
  } catch (error) {
    const text = rejectionText(error);
    if (!overwriteConfirmed && text.includes(OVERWRITE_REFUSAL)) {
      state.phase = 'preview';
      state.errorMessage = null;
      render();
      // The question stands over the preview, never over the working screen it replaces.
      await afterPaint();
      const confirmed = await confirmAnswer(`${text}\n\nSave into this folder anyway?`);
      if (confirmed) {
        await runExport(folder, true);
        return;
      }
      const other = confirmed === null ? null : await chooseFolder();
      if (typeof other === 'string') await runExport(other, false);
      else focusOn('export-btn');
      return;
    }
    showFailure(rejectionFailure(text, { run: 'export', input: state.inputPath, folder }));
    return;
  }
  const facts = { input: state.inputPath, folder, previewDigest: state.previewDigest };
  if (answer?.exitCode !== 0) {
    showFailure(exportFailure(answer, facts));
    return;
  }
  // The folder the page asked for, also after it was changed in the confirmation flow.
  state.exportDir = folder;
  state.exportAnswer = answer;
  state.notebook = writtenOf(answer)?.notebook ?? null;
  state.phase = 'done';
  render();
}

// The reveal command hands a folder, or a file, to the system's opener.
async function reveal(path, what) {
  if (!path) return;
  try {
    await invokeCommand('reveal_in_folder', { path });
  } catch (error) {
    console.warn(`Could not open the ${what}:`, rejectionText(error));
  }
}

export const revealExportFolder = () => reveal(state.exportDir, 'folder');
export const openNotebook = () => reveal(state.notebook, 'notebook');

export function resetPage() {
  resetState();
  render();
}

// ---- drops ----

export function blockWindowDrops() {
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    });
  }
}

export function setDragHighlight(zone, on) {
  zone.classList.toggle('drag-over', on);
  if (on) zone.setAttribute('aria-dropeffect', 'copy');
  else zone.removeAttribute('aria-dropeffect');
}

export function pickDropped(names, hooks) {
  const choice = chooseDropped(names, hooks.config);
  if (choice.reject !== undefined) {
    hooks.onReject(choice.reject);
    return null;
  }
  return choice;
}

export function acceptDroppedPath(path, note) {
  state.inputPath = path;
  state.phase = 'chosen';
  state.dropMessage = note ? { tone: 'info', text: note } : null;
  render();
  document.getElementById('dropzone')?.focus();
}

const onChooseScreen = () => state.phase === 'idle' || state.phase === 'chosen';

export const dropZoneHooks = {
  config: manifest,
  getZone: () => document.getElementById('dropzone'),
  onPath: (path, note) => acceptDroppedPath(path, note),
  onFile: async (file, note) => {
    // In the desktop shell the shell's own drop event carries the real path; a page-level
    // drop there must not replace it with a bare file name.
    if (isDesktop()) return;
    const path = (await stageDroppedFile(file)) ?? file.name;
    if (onChooseScreen()) acceptDroppedPath(path, note);
  },
  onReject: (message) => {
    state.dropMessage = { tone: 'warn', text: message };
    render();
  },
};

export function handleShellDragEvent(hooks, event) {
  const zone = hooks.getZone();
  if (!zone) return;
  const payload = event?.payload ?? {};
  if (payload.type === 'enter' || payload.type === 'over') setDragHighlight(zone, true);
  else if (payload.type === 'leave') setDragHighlight(zone, false);
  else if (payload.type === 'drop') {
    setDragHighlight(zone, false);
    const paths = Array.isArray(payload.paths) ? payload.paths : [];
    if (paths.length === 0) {
      hooks.onReject(dropRejectMessage([], hooks.config));
      return;
    }
    const pick = pickDropped(paths, hooks);
    if (pick) hooks.onPath(pick.name, pick.note);
  }
}

export async function subscribeDragDrop(hooks) {
  try {
    await onDragDrop((event) => handleShellDragEvent(hooks, event));
  } catch (error) {
    console.warn('Could not subscribe to drag-and-drop events; the drop zone still takes drops:', error);
  }
}

export function attachZoneDragEvents(zone, hooks) {
  let depth = 0;
  const handle = (type, action) =>
    zone.addEventListener(type, (event) => {
      event.preventDefault();
      event.stopPropagation();
      action(event);
    });
  handle('dragenter', () => {
    depth += 1;
    setDragHighlight(zone, true);
  });
  handle('dragover', (event) => {
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    setDragHighlight(zone, true);
  });
  handle('dragleave', () => {
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      setDragHighlight(zone, false);
    }
  });
  handle('drop', (event) => {
    depth = 0;
    setDragHighlight(zone, false);
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) {
      hooks.onReject(dropRejectMessage([], hooks.config));
      return;
    }
    const names = files.map((file) => file.name);
    const pick = pickDropped(names, hooks);
    if (pick) hooks.onFile(files[names.indexOf(pick.name)], pick.note);
  });
}
