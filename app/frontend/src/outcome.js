// What the page may say when a run did not end on a preview: the done screen of an export,
// the error screen of a failed export, and the error screen of a run the backend refused.
// Every claim follows the answer: the counts from the export's own report, the files from
// what the run put in place, the original's state from the checksums (held against the
// preview's too), and a failure's cause from the system's own description.

import { isolate, isolateKnown } from './html.js';
import { exportFailureText } from './texts.js';
import {
  CHANGED_HEADING,
  FRIENDLY_TITLE,
  GENERIC_TITLE,
  NO_ROOM,
  REASSURANCE,
  REASSURANCE_READ_ONLY,
  changedSincePreview,
  changedText,
  classifyReadError,
  consoleOf,
  digestRows,
  fileNameOf,
  integrityVerdict,
  reassuranceFor,
  technicalDetail,
} from './adapter.js';

const text = (value) => (typeof value === 'string' ? value : value == null ? '' : String(value));
const plural = (n) => (n === 1 ? '' : 's');
const files = (n) => `${n} file${plural(n)}`;

// The first checksum of a preview's answer: what an export of the same file must find again.
export function firstDigest(answer) {
  const verdict = integrityVerdict(answer?.integrity);
  return verdict.kind !== 'skipped' && verdict.before !== '' ? verdict.before : null;
}

// What the run put in place, or null for an answer without the record.
export function writtenOf(answer) {
  const record = answer?.written;
  if (record === null || typeof record !== 'object') return null;
  const path = (value) => (typeof value === 'string' && value !== '' ? value : null);
  return {
    files: Number.isInteger(record.files) && record.files >= 0 ? record.files : null,
    notebook: path(record.notebook),
    text: path(record.text),
  };
}

// ---- causes ----

// The engine's lines for the export steps, each with the system's description.
const HTML_NOT_WRITTEN = /^Could not write HTML export: (.*)$/m;
const TEXT_NOT_WRITTEN = /^Could not write text: (.*)$/m;
// Its closing sentence when the HTML step failed: nothing put in place, or how much was.
const EXPORT_NOT_WRITTEN = /The export could not be written \((.*)\), so (?:(there is nothing)|it stopped part-way: (\d+) file)/;

function causeKind(description) {
  const lower = text(description).toLowerCase();
  // A limit of the disk's kind on one file's size, not a full disk.
  if (lower.includes('file too large')) return 'too-large';
  if (NO_ROOM.test(lower)) return 'no-room';
  if (lower.includes('permission denied') || lower.includes('operation not permitted')) return 'permission';
  if (lower.includes('read-only file system')) return 'read-only';
  if (/no such file or directory|not a directory|stale file handle/.test(lower)) return 'gone';
  return null;
}

// Writing into the folder the user chose: what happened, and what to do about it.
const FOLDER_CAUSES = {
  'no-room': ["there's no room left on that disk", 'Free up some space there, or choose a folder on another disk'],
  'too-large': ["that disk can't hold a file as large as one of these", 'Choose a folder on another disk'],
  permission: ["your account isn't allowed to write in that folder", 'Choose a folder you can write to (a new one in your home folder is perfect)'],
  'read-only': ['that folder is on a disk that can only be read, not written to', 'Choose a folder on a disk you can write to'],
  gone: ['the folder was moved or deleted while I was writing into it', 'Choose a folder that is there (a new one is perfect)'],
};

// `making` for a folder that was still to be made, where a vanished folder is one on its way.
export function folderCause(description, chosen = [], making = false) {
  const kind = causeKind(description);
  if (kind === null) {
    return { kind: 'other', cause: `the system said “${isolateKnown(description, chosen)}”`, advice: 'Check the folder, or choose another one' };
  }
  const [cause, advice] = FOLDER_CAUSES[kind];
  return { kind, cause: kind === 'gone' && making ? 'a folder on the way to it was moved or deleted' : cause, advice };
}

// ---- the done screen ----

const SINCE_PREVIEW_HEADING = 'Exported — but the file changed after the preview';
const SINCE_PREVIEW_TEXT =
  "This isn't the file the preview showed: its checksum when the export began differs from the one taken for the preview. " +
  'Something other than Pagefold changed or replaced it in between — Pagefold only ever reads your original. ' +
  "What was exported is the file as it is now, as counted below; preview it again to see what's in it.";
const TEXT_MISSING_HEADING = 'Exported — but without the plain-text copy of your notes';
const UNTOUCHED_HEADING = 'Exported — and your original is still untouched';
const UNTOUCHED_TEXT = 'Your original is untouched — checksum verified, identical before and after the export.';
const READ_ONLY_HEADING = 'Exported — Pagefold only read your original';
const UNCHECKED_TEXT =
  "It never writes to your files. This time I couldn't compare the file's checksum before and after the export, so I can't vouch for what other programs did to it.";
const NOTEBOOK = 'index.html';

function report(answer) {
  try {
    const value = JSON.parse(text(answer?.reportJson));
    return value !== null && typeof value === 'object' && !Array.isArray(value) && 'page_count' in value ? value : null;
  } catch {
    return null;
  }
}

// What this export holds, from its own report and what it put in place.
function exportSummary(answer, input) {
  const found = report(answer);
  const written = writtenOf(answer)?.files ?? null;
  const tail = written === null ? '.' : ` — ${files(written)} written.`;
  if (found === null) return written === null ? null : `${files(written)} written.`;
  const pages = Number.isFinite(found.page_count) ? found.page_count : 0;
  const attachments = Array.isArray(found.attachments) ? found.attachments.length : 0;
  const source = text(found.source_path) || text(input);
  return `Exported from “${isolate(fileNameOf(source))}”: ${pages} page${plural(pages)} and ${attachments} attachment${plural(attachments)}${tail}`;
}

function notebookOf(answer) {
  const path = writtenOf(answer)?.notebook ?? null;
  if (path === null) return null;
  const name = fileNameOf(path);
  const said =
    name === NOTEBOOK
      ? `Your notebook is “${isolate(name)}” — it opens in any browser.`
      : `Your notebook is “${isolate(name)}”: “${NOTEBOOK}” was already in that folder, so this export's notebook was given a numbered name beside it — nothing was replaced.`;
  return { path, text: said };
}

// The plain-text copy the run was asked for and did not write, with the engine's reason.
function missingText(answer, chosen) {
  const written = writtenOf(answer);
  const unwritten = TEXT_NOT_WRITTEN.exec(text(answer?.stdout));
  if (unwritten === null && (written === null || written.text !== null)) return null;
  const why = unwritten === null ? '' : `: ${folderCause(unwritten[1], chosen).cause}`;
  return `The notebook and its files were written, but not the plain-text copy of your notes${why}.`;
}

// The done screen of an export that ended with exit code 0: {tone, heading, notes, summary,
// notebook}. Each note is {text, digests}; the heading names the gravest thing that is not
// as it should be (a file that changed while it was read may not have been read whole),
// and "untouched" stands only over equal checksums of the file the preview showed.
export function doneScreen(answer, { previewDigest = null, input = null, folder = null } = {}) {
  const verdict = integrityVerdict(answer?.integrity);
  const since = changedSincePreview(previewDigest, answer?.integrity);
  const missing = missingText(answer, [input, folder]);
  const notes = [];
  let heading = null;
  if (verdict.kind === 'changed') {
    heading = CHANGED_HEADING.export;
    notes.push({ text: changedText('export'), digests: digestRows(verdict, 'export') });
  }
  if (since !== null) {
    heading ??= SINCE_PREVIEW_HEADING;
    // The export's first checksum already stands above when it changed during the export.
    const began = verdict.kind === 'changed' ? [] : [['SHA-256 when the export began', since.now]];
    notes.push({ text: SINCE_PREVIEW_TEXT, digests: [['SHA-256 at the preview', since.preview], ...began] });
  }
  if (missing !== null) {
    heading ??= TEXT_MISSING_HEADING;
    notes.push({ text: missing, digests: [] });
    if (since === null && verdict.kind !== 'changed') {
      notes.push({ text: verdict.kind === 'verified' ? UNTOUCHED_TEXT : `Pagefold only read your original. ${UNCHECKED_TEXT}`, digests: [] });
    }
  }
  if (heading === null) {
    heading = verdict.kind === 'verified' ? UNTOUCHED_HEADING : READ_ONLY_HEADING;
    if (verdict.kind !== 'verified') notes.push({ text: UNCHECKED_TEXT, digests: [] });
  }
  const tone = since !== null || verdict.kind === 'changed' || missing !== null ? 'warn' : 'ok';
  return { tone, heading, notes, summary: exportSummary(answer, input), notebook: notebookOf(answer) };
}

// ---- failures ----

const MISSING_TITLE = "Sorry — I can't find that file.";
const MISSING = 'The chosen item no longer exists: ';
const MISSING_REASSURANCE = 'Pagefold never moves or deletes your files — it only ever reads them.';
const NOT_STARTED_TITLE = { scan: "Sorry — the scan couldn't start.", export: "Sorry — the export couldn't start." };
const NOT_WRITTEN_TITLE = "Sorry — the export couldn't be written.";
const PART_WRITTEN_TITLE = 'Sorry — the export stopped part-way.';
const readOnly = { reassurance: REASSURANCE_READ_ONLY, reassuranceTone: 'ok' };
// The engine's words that say the original is as it was, kept only over equal checksums.
const ENGINE_UNTOUCHED = /\s*Your original (?:is exactly as it was|has not been touched)\./g;

// The file was gone when the run began. A dropped link whose target is gone reads the same.
function missingFailure(run, input) {
  const where = isolate(input);
  const why =
    run === 'scan'
      ? `There's no file at ${where} — it may have been moved, renamed or deleted since you chose it, or it's a link to a file that has gone. Nothing was read. Find your section (or a copy of it), then choose it again.`
      : `There's no file at ${where} any more — it was moved, renamed or deleted after the preview, so nothing was exported. Find your section (or a copy of it), then choose it again.`;
  return { title: MISSING_TITLE, why, reassurance: MISSING_REASSURANCE, reassuranceTone: 'ok', again: 'Start over' };
}

// The working area in the app's data folder: the user's own disk and rights decide it.
const AREA_CAUSES = {
  'no-room': ["there's no room left on the disk it's on", 'Free up some space'],
  permission: ["your account isn't allowed to write there", 'Check that you can write to your own files (the working folder is among them)'],
  'read-only': ["the disk it's on can only be read, not written to", 'Check that your own files are on a disk you can write to'],
};

function areaFailure(run, description) {
  const kind = causeKind(description);
  if (!(kind in AREA_CAUSES)) return null;
  const [cause, advice] = AREA_CAUSES[kind];
  return {
    title: NOT_STARTED_TITLE[run],
    why: `I couldn't prepare my working folder, where I keep what ${run === 'scan' ? 'a scan' : 'an export'} finds: ${cause}. So the ${run} didn't start — that says nothing about your file. ${advice}, then try again.`,
    ...readOnly,
    again: 'Start over',
  };
}

function folderFailure(folder, description, chosen) {
  const { cause, advice } = folderCause(description, chosen, true);
  return {
    title: NOT_STARTED_TITLE.export,
    why: `I couldn't create the folder ${isolate(folder)}: ${cause}. So the export didn't start, and nothing of it was written. ${advice}, then export again.`,
    ...readOnly,
    again: 'Start over',
  };
}

// A run the backend refused before the engine ran ({run} "scan" or "export"): a cause of
// the user's disk or files explained, the app's own failures on the generic screen. No
// checksum was taken, so nothing is said of the original's state.
export function rejectionFailure(message, { run, input = null, folder = null }) {
  const said = text(message);
  if (said.startsWith(MISSING)) return missingFailure(run, input ?? said.slice(MISSING.length));
  const area = /^Could not prepare the (?:working|preview) folder: (.*)$/s.exec(said);
  const areaShown = area && areaFailure(run, area[1]);
  if (areaShown) return areaShown;
  const made = /^Could not create the export folder\b[^:]*: (.*)$/s.exec(said);
  if (made && typeof folder === 'string') return folderFailure(folder, made[1], [input, folder]);
  const shown = isolateKnown(said, [input, folder]);
  return {
    title: GENERIC_TITLE,
    why: run === 'scan' ? `In plain terms: the quarve tool couldn't start (${shown}).` : `In plain terms: the export couldn't run (${shown}).`,
    ...readOnly,
    again: 'Start over',
  };
}

// The HTML step failed (exit code 4): how much of the export is in the folder, and why the
// rest is not. Null when the answer does not name that failure.
function writeFailure(answer, folder, chosen, tail) {
  const closing = EXPORT_NOT_WRITTEN.exec(text(answer?.stderr));
  const description = closing?.[1] ?? HTML_NOT_WRITTEN.exec(text(answer?.stdout))?.[1];
  if (description === undefined) return null;
  const written = writtenOf(answer);
  const count = written?.files ?? (closing?.[3] !== undefined ? Number(closing[3]) : closing?.[2] !== undefined ? 0 : null);
  const { cause, advice } = folderCause(description, chosen);
  const because = cause.charAt(0).toUpperCase() + cause.slice(1);
  const where = isolate(folder);
  if (count === 0) {
    return {
      title: NOT_WRITTEN_TITLE,
      why: `${because}, so none of it could be written — there's nothing of this export in ${where}. ${advice}, then export again.`,
      ...tail,
      again: 'Start over',
    };
  }
  const held =
    count === null ? `some of it may be in ${where}; the rest was not written.` : `${files(count)} of it ${count === 1 ? 'is' : 'are'} in ${where}, and the rest were not written.`;
  const among = count === 1 ? 'It is' : 'Among them is';
  const notes = written?.text ? ` ${among} the plain-text copy of all your notes, “${isolate(fileNameOf(written.text))}”.` : '';
  return {
    title: PART_WRITTEN_TITLE,
    why: `${because}, so it stopped part-way: ${held}${notes} ${advice}, then export again.`,
    ...tail,
    again: 'Start over',
    reveal: folder,
  };
}

// The error screen of an export whose run was answered with another exit code than 0.
// What the engine could not read is explained as for a scan; a missing file and a folder
// that could not be written are explained from their cause; the rest is the app's own
// failure, in the engine's words, without its word about the original unless the
// checksums agree.
export function exportFailure(answer, { input = null, folder = null, previewDigest = null } = {}) {
  const chosen = [input, folder];
  const reassurance = reassuranceFor(answer, previewDigest);
  const tail = { reassurance: reassurance.text, reassuranceTone: reassurance.tone };
  const detail = technicalDetail(consoleOf(answer));
  if (detail !== null) return { title: FRIENDLY_TITLE, why: classifyReadError(detail), ...tail, again: 'Try a different file' };
  if (answer?.exitCode === 2 && /^I couldn't find a file at: /m.test(text(answer?.stdout))) return missingFailure('export', input);
  if (answer?.exitCode === 4 && typeof folder === 'string') {
    const shown = writeFailure(answer, folder, chosen, tail);
    if (shown !== null) return shown;
  }
  let message = exportFailureText(answer);
  if (reassurance.text !== REASSURANCE) message = message.replace(ENGINE_UNTOUCHED, '');
  return { title: GENERIC_TITLE, why: isolateKnown(message, chosen), ...tail, again: 'Start over' };
}
