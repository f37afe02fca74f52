// Turns the state into markup: one full render per change, then the listeners again.

import manifest from './manifest.js';
import { state } from './state.js';
import { escapeHtml, isolatedHtml, richText } from './html.js';
import { GENERIC_TITLE, REASSURANCE_READ_ONLY } from './adapter.js';
import { doneScreen } from './outcome.js';
import { renderPictureGallery } from './gallery.js';
import { isDesktop } from './platform.js';

const STEP_LABELS = {
  1: 'Step 1 &middot; Choose',
  2: 'Step 2 &middot; Look inside',
  3: 'Step 3 &middot; Export',
  4: 'Step 4 &middot; Exporting',
};
const stepLabel = (step) => `<div class="step-label">${STEP_LABELS[step]}</div>`;
const bullets = (items) => `<ul class="highlights">${items.map((item) => `<li>${escapeHtml(item)}</li>`).join('')}</ul>`;
const button = (id, classes, label, disabled = false) =>
  `<button type="button" id="${id}" class="btn ${classes}"${disabled ? ' disabled' : ''}>${label}</button>`;
const resetButton = (label) => button('reset-btn', 'btn-ghost', label);
// Each screen's main heading: it takes the focus when its screen comes up.
const HEADING = 'class="screen-heading" tabindex="-1"';

export function renderHeader() {
  const endorsement = manifest.brand?.endorsement;
  return (
    '<header class="app-header"><div class="app-title">' +
    (endorsement ? `<div class="endorsement"><strong>${escapeHtml(endorsement)}</strong></div>` : '') +
    `<h1>${escapeHtml(manifest.productName)}</h1>` +
    `<span class="tagline">${escapeHtml(manifest.tagline)}</span></div>` +
    '<div class="badges">' +
    '<span class="safe-badge" title="This app only reads your files. Originals are never changed."><span class="dot"></span>Read-only &middot; originals never changed</span>' +
    '<span class="safe-badge" title="Your notes are read on this computer and are never uploaded."><span class="dot"></span>Local-only &middot; your file never leaves this computer</span>' +
    '</div></header>'
  );
}

export function renderFooter() {
  return (
    '<footer class="app-footer">' +
    '<div>Your notes are read on this computer and are never uploaded — no account, no cloud, nothing sent anywhere.</div>' +
    (manifest.formatNotice ? `<div class="notice">${escapeHtml(manifest.formatNotice)}</div>` : '') +
    (isDesktop() ? '' : '<div>Development preview — running in a browser, not the packaged desktop app.</div>') +
    '</footer>'
  );
}

export function renderChooseScreen() {
  const label = escapeHtml(manifest.inputLabel);
  const zoneContent = state.inputPath
    ? `<div class="chosen">${isolatedHtml(state.inputPath)}</div><div class="hint">Drag in another, or click to choose a different one.</div>`
    : `<div class="icon">&#128193;</div><div><strong>${label}</strong></div>` +
      '<div class="hint">Drag one in, or click to browse.</div>' +
      `<div class="hint">${escapeHtml(manifest.inputHint)}</div>`;
  const message = state.dropMessage
    ? `<p class="drop-msg ${state.dropMessage.tone === 'warn' ? 'warn' : 'info'}">${richText(state.dropMessage.text)}</p>`
    : '';
  return (
    `<section class="card">${stepLabel(1)}<h2 ${HEADING}>${label}</h2>` +
    `<div id="dropzone" class="dropzone" role="button" tabindex="0" aria-label="${label} — press Enter to browse, or drag a file here" aria-describedby="drop-msg">${zoneContent}</div>` +
    `<div id="drop-msg" class="drop-msg-region" role="status" aria-live="polite">${message}</div>` +
    `<div class="actions">${button('scan-btn', 'btn-primary', 'Show me what can be recovered', state.inputPath == null)}</div>` +
    '<p class="hint">The preview reads your file and shows you exactly what is inside it. Nothing is exported and nothing is changed until you say so.</p>' +
    '</section>'
  );
}

export function renderWorkingScreen(step) {
  return (
    `<section class="card" aria-live="polite">${stepLabel(step)}` +
    `<h2 ${HEADING}><span class="spinner" role="status" aria-label="Working"></span>&nbsp; Reading your file…</h2>` +
    `<p class="hint">Looking inside <strong>${isolatedHtml(state.inputPath)}</strong>. Your original is only ever read — never changed.</p>` +
    '</section>'
  );
}

// Both checksums, in full, for anyone who wants to compare them with their own.
function renderDigests(digests) {
  if (digests.length === 0) return '';
  const rows = digests.map(([label, digest]) => `<div><dt>${escapeHtml(label)}</dt><dd><code>${escapeHtml(digest)}</code></dd></div>`);
  return `<dl class="digests">${rows.join('')}</dl>`;
}

// A warning is never dressed as success: no green check mark, no green card.
const mark = (tone) =>
  tone === 'warn' ? '<span class="shield" aria-hidden="true">!</span>' : '<span class="shield" aria-hidden="true">&#10003;</span>';

export function renderIntegrityCard(lines, warning = null) {
  if (lines.length === 0) return '';
  const details =
    lines.length > 1 ? `<details><summary>How we checked</summary>${bullets(lines.slice(1))}</details>` : '';
  const said = warning ? `<p class="integrity-note">${escapeHtml(warning.text)}</p>${renderDigests(warning.digests)}` : '';
  return (
    `<section class="card integrity-card${warning ? ' warn' : ''}">` +
    `<h2>${mark(warning ? 'warn' : 'ok')} ${escapeHtml(lines[0])}</h2>${said}${details}</section>`
  );
}

export function renderTallies(tallies) {
  if (tallies.length === 0) return '';
  const cells = tallies.map(
    (t) =>
      `<div class="tally ${t.tone === 'ok' ? 'ok' : 'neutral'}"><div class="n">${Number(t.value)}</div><div class="lbl">${escapeHtml(t.label)}</div></div>`,
  );
  return `<div class="tallies">${cells.join('')}</div>`;
}

// A table this long is laid out one frame after the rest of the preview, so the preview
// shows at once even when a report lists a thousand files.
const LONG_TABLE_ROWS = 60;

export function renderSection(section) {
  let body = '';
  const long = section.kind === 'table' && (section.rows?.length ?? 0) > LONG_TABLE_ROWS;
  if (section.kind === 'table') {
    if (section.columns?.length && section.rows?.length) {
      const head = section.columns
        .map((c) => `<th scope="col"${c === '#' ? ' class="num"' : ''}>${escapeHtml(c)}</th>`)
        .join('');
      const rows = section.rows.map((row) => `<tr>${row.map((cell) => `<td>${richText(cell)}</td>`).join('')}</tr>`);
      body = `<table><thead><tr>${head}</tr></thead><tbody>${rows.join('')}</tbody></table>`;
    }
  } else if (section.items?.length) {
    body = bullets(section.items);
  }
  const note = section.note ? `<p class="hint">${escapeHtml(section.note)}</p>` : '';
  return `<div class="preview-section${long ? ' later' : ''}"><h3>${escapeHtml(section.title)}</h3>${body}${note}</div>`;
}

export function renderLimitationsCard(limitations) {
  if (limitations.length === 0) return '';
  return (
    "<section class=\"card\"><h2>What this tool can't do yet</h2>" +
    '<p class="hint">So you know exactly what to expect, here is what this version leaves out:</p>' +
    `${bullets(limitations)}</section>`
  );
}

export function renderExportCard(items) {
  return (
    `<section class="card export-card">${stepLabel(3)}<h2>Export your recovered data</h2>` +
    `<p class="hint">Exporting this file will write:</p>${bullets(items)}` +
    `<div class="actions">${button('export-btn', 'btn-gold', 'Export to a folder…')}${resetButton('Preview another file')}</div>` +
    '</section>'
  );
}

export function renderPreviewScreen() {
  const model = state.preview;
  return (
    renderIntegrityCard(model.integrity, model.integrityWarning) +
    `<section class="card">${stepLabel(2)}<h2 ${HEADING}>Here's what's in your file</h2>` +
    `<p class="headline">${richText(model.headline)}</p>` +
    renderTallies(model.tallies) +
    model.sections.map(renderSection).join('') +
    renderPictureGallery(manifest, state.proof) +
    `<div class="actions">${resetButton('Preview another file')}</div></section>` +
    renderLimitationsCard(model.limitations) +
    renderExportCard(model.exportPreview)
  );
}

export function renderDoneScreen() {
  const done = doneScreen(state.exportAnswer, { previewDigest: state.previewDigest, input: state.inputPath, folder: state.exportDir });
  const banner =
    done.tone === 'warn'
      ? `<div class="done-banner warn screen-heading" tabindex="-1">${mark('warn')} ${escapeHtml(done.heading)}</div>`
      : `<div class="done-banner screen-heading" tabindex="-1">&#10003; ${escapeHtml(done.heading)}</div>`;
  const notes = done.notes.map((note) => `<p class="done-note">${richText(note.text)}</p>${renderDigests(note.digests)}`);
  const opens = done.notebook !== null;
  return (
    `<section class="card">${banner}${notes.join('')}` +
    (done.summary ? `<p class="done-summary">${richText(done.summary)}</p>` : '') +
    `<p class="hint done-folder">Your recovered data was written to:<br><strong>${isolatedHtml(state.exportDir)}</strong></p>` +
    (opens ? `<p class="hint done-notebook">${richText(done.notebook.text)}</p>` : '') +
    '<div class="actions">' +
    (opens ? button('notebook-btn', 'btn-primary', 'Open the notebook') : '') +
    button('reveal-btn', opens ? 'btn-ghost' : 'btn-primary', 'Show me the folder') +
    `${resetButton('Preview another file')}</div>` +
    '</section>'
  );
}

function errorBlock(title, why, reassurance, tone = 'ok') {
  return (
    `<div class="friendly-error" role="alert"><h2 ${HEADING}>${escapeHtml(title)}</h2>` +
    `<p>${richText(why)}</p><p class="reassurance ${tone === 'warn' ? 'warn' : 'ok'}"><strong>${escapeHtml(reassurance)}</strong></p></div>`
  );
}

export function renderErrorScreen() {
  // A run that failed or was refused, then a scan whose answer could not be shown, then the rest.
  const shown = state.failure ?? (state.preview?.friendlyError ? { ...state.preview.friendlyError, again: 'Try a different file' } : null);
  if (shown) {
    // A folder that holds part of an export can be shown.
    const reveal = shown.reveal ? button('reveal-btn', 'btn-primary', 'Show me the folder') : '';
    return (
      `<section class="card">${errorBlock(shown.title, shown.why, shown.reassurance, shown.reassuranceTone)}` +
      `<div class="actions">${reveal}${resetButton(shown.again)}</div></section>`
    );
  }
  return (
    '<section class="card">' +
    errorBlock(GENERIC_TITLE, state.errorMessage ?? "The scan couldn't finish.", REASSURANCE_READ_ONLY) +
    `<div class="actions">${resetButton('Start over')}</div></section>`
  );
}

function renderScreen() {
  switch (state.phase) {
    case 'idle':
    case 'chosen':
      return renderChooseScreen();
    case 'scanning':
      return renderWorkingScreen(2);
    case 'preview':
      return renderPreviewScreen();
    case 'exporting':
      return renderWorkingScreen(4);
    case 'done':
      return renderDoneScreen();
    default:
      return renderErrorScreen();
  }
}

// What the controls do, handed over by main.js before the first render: the flows render
// after every change, so the renderer must not import them back.
let handlers = null;

export function setHandlers(next) {
  handlers = next;
}

// The phase on screen. A new one is shown from its top with the focus on its heading, so
// nobody lands halfway down a screen or starts again from the top of the document.
let shownPhase = state.phase;

function showFromTop(app) {
  document.querySelector('main .screen-heading')?.focus({ preventScroll: true });
  window.scrollTo(0, 0);
  for (const box of [document.documentElement, document.body, app]) box.scrollTop = 0;
}

export function render() {
  const app = document.getElementById('app');
  app.innerHTML = renderHeader() + `<main>${renderScreen()}</main>` + renderFooter();
  attachListeners();
  if (state.phase !== shownPhase) {
    shownPhase = state.phase;
    showFromTop(app);
  }
  if (app.querySelector('.later')) {
    requestAnimationFrame(() => setTimeout(() => app.querySelectorAll('.later').forEach((e) => e.classList.remove('later'))));
  }
}

const on = (id, event, handler) => document.getElementById(id)?.addEventListener(event, handler);

export function attachListeners() {
  const zone = document.getElementById('dropzone');
  if (zone) {
    zone.addEventListener('click', () => handlers.chooseInput());
    zone.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        handlers.chooseInput();
      }
    });
    handlers.attachZoneDrags(zone);
  }
  on('scan-btn', 'click', () => handlers.startScan());
  on('export-btn', 'click', () => handlers.startExport());
  on('reveal-btn', 'click', () => {
    if (state.exportDir) handlers.revealExportFolder();
  });
  on('notebook-btn', 'click', () => {
    if (state.notebook) handlers.openNotebook();
  });
  // The preview screen holds two of these; both reset.
  for (const reset of document.querySelectorAll('[id="reset-btn"]')) reset.addEventListener('click', () => handlers.resetPage());
}
