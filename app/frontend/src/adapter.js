// Turns the backend's answer to a preview run into the preview model the renderer shows.
// Report values are read defensively: a missing count is 0, a missing list is empty.
//
// What the page says about the user's original follows what the run found: the integrity
// record's two checksums, and the engine's own words when it could not read the file.

import { isolate } from './html.js';
import { extensionOf } from './texts.js';

export const FRIENDLY_TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
export const GENERIC_TITLE = "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
const PAGE_ROWS = 12;
const FIRST_LINE_CHARS = 80;

const WHY_NOT_ONENOTE =
  "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.";
const WHY_TOC =
  'This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none of your notes — open the .one section files themselves.';
const WHY_GENERIC =
  "The file didn't read the way a OneNote section normally does, so rather than guess at your notes, the scan stopped.";
const WHY_PERMISSION =
  "Your account isn't allowed to read this file, so I couldn't open it — that says nothing about what's inside. Give yourself permission to read it (or copy it somewhere you can), then try again.";
const WHY_FOLDER =
  "This is a folder, not a section file, even though its name ends like one. Choose a .one section file instead — if this is a notebook's folder, they're inside it.";
const WHY_NOT_A_FILE =
  "This isn't an ordinary file but a special one, such as a device or a pipe, so there's no section in it to read. Choose the .one section file itself.";
const WHY_NO_ROOM =
  "There wasn't enough free space for the private copy I read your section from (it goes in this computer's temporary folder and is as large as the file), so the scan stopped — that says nothing about what's inside. Free up some space, then try again.";
const WHY_NO_WORKSPACE =
  "I couldn't make the private folder I read your section in (in this computer's temporary folder), so the scan stopped before it began — that says nothing about what's inside. Check that the temporary folder exists and that you can write to it, then try again.";
const WHY_NOT_KEPT_NO_ROOM =
  "I read your section, but there wasn't enough free space to keep what I found in my working folder, so there's nothing to show — that says nothing about what's inside. Free up some space, then try again.";
const WHY_NOT_KEPT =
  "I read your section, but couldn't keep what I found in my working folder, so there's nothing to show — that says nothing about what's inside. Check that you can write to your own files, then try again.";
const WHY_GONE =
  "The file was moved, renamed or deleted just as I went to open it, so there was nothing to read. Find your section (or a copy of it), then choose it again.";
const WHY_CHANGED =
  "The file changed while I was reading it, so what I read wouldn't match your notes. Another program may still be saving it (OneNote or a sync app, say) — wait until it has finished, then try again.";
// "Untouched" only when the checksums agree.
const whyPassword = (product, verified) =>
  `This section's notes are password-protected. ${product} never decrypts anything, so it left them locked${verified ? ' — and your original untouched' : ''}.`;
// The engine's own sentence for a file that ends early, with its byte counts; only the
// words around the first count are relied on.
const CUT_SHORT = /\bcut short\b.*?\d+ bytes/i;
// Its sentence for a file that is whole but holds a reference past its end.
const BAD_REFERENCE = /\bdamaged\b.*\breference points past the end of the file\b/i;
const WHY_DAMAGED =
  "This file is complete, but it's damaged inside: it points to a place past its own end, so what was stored there couldn't be read. If you have another copy of this section (a backup, or the one on OneDrive), try that one.";
// The engine's words for a file that grew or shrank while it was copied. Its working copy
// changing is not the user's file changing, and is not matched.
const CHANGED_WHILE_READ = /\bthe file changed while it was read\b/i;
// A failure to read the user's file, with the system's description after it.
const COPY_FAILED = 'copy source failed:';
// A failure to make the working folder in the temporary folder, with the same.
const NO_WORKSPACE = 'create temp dir failed:';
// What the system says when a folder has no room for a file.
export const NO_ROOM = /no space left on device|disk quota exceeded|file too large/;
// The engine's line for a report it could not write, with the system's description.
const REPORT_NOT_WRITTEN = /^Could not write report: (.*)$/m;

// The reassurance under an error: today's words when the checksums agree, nothing about
// the file's state when they could not be compared, and the truth when it changed.
export const REASSURANCE = 'Your original file is exactly as it was — nothing has been changed.';
export const REASSURANCE_READ_ONLY = 'Pagefold only ever reads your original — it never writes to it.';
const REASSURANCE_CHANGED =
  "Pagefold didn't change it — it only ever reads your original. Something else was changing the file while I read it.";
const REASSURANCE_SINCE_PREVIEW =
  "Pagefold didn't change it — it only ever reads your original. But this isn't the file the preview showed: something else changed it after the preview.";

const count = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const list = (value) => (Array.isArray(value) ? value : []);
const record = (value) => (value !== null && typeof value === 'object' ? value : {});
const text = (value) => (typeof value === 'string' ? value : value == null ? '' : String(value));
const plural = (n) => (n === 1 ? '' : 's');

// The message inside the engine's "(Technical detail: …)" line, or nothing.
export function technicalDetail(consoleText) {
  const found = /\(Technical detail: ([^\n]*)\)[^\S\n]*$/m.exec(text(consoleText));
  return found ? found[1] : null;
}

export function classifyReadError(message) {
  const lower = (technicalDetail(message) ?? text(message)).toLowerCase();
  if (CHANGED_WHILE_READ.test(lower)) return WHY_CHANGED;
  if (lower.includes(NO_WORKSPACE)) {
    return NO_ROOM.test(lower.slice(lower.indexOf(NO_WORKSPACE))) ? WHY_NO_ROOM : WHY_NO_WORKSPACE;
  }
  if (lower.includes(COPY_FAILED)) {
    const cause = lower.slice(lower.indexOf(COPY_FAILED) + COPY_FAILED.length);
    // Writing the working copy, not reading the user's file.
    if (NO_ROOM.test(cause)) return WHY_NO_ROOM;
    if (cause.includes('permission denied') || cause.includes('operation not permitted')) return WHY_PERMISSION;
    if (cause.includes('is a directory')) return WHY_FOLDER;
    if (cause.includes('no such file or directory')) return WHY_GONE;
    // What the engine answers for anything but a regular file or a folder.
    if (cause.includes('invalid argument')) return WHY_NOT_A_FILE;
  }
  if (lower.includes('too short') || lower.includes('not a onenote') || lower.includes('unrecognised')) {
    return WHY_NOT_ONENOTE;
  }
  if (lower.includes('onetoc2')) return WHY_TOC;
  return WHY_GENERIC;
}

export function limitationTopic(sentence) {
  const lower = text(sentence).toLowerCase();
  if (lower.includes('password') || lower.includes('decrypt')) return 'password';
  if (/\bink\b/.test(lower) || lower.includes('handwriting')) return 'ink';
  // One further character, not one UTF-16 unit: an emoji between them still counts.
  if (/windows[\s\S]?10/u.test(lower) || lower.includes('uwp')) return 'uwp';
  return null;
}

// What the integrity record shows about the original, read from its two checksums (the
// record's own flag says no more than they do): "verified" (equal), "changed" (different),
// "unchecked" (the second one is missing) or "skipped" (none taken, or no record at all).
export function integrityVerdict(check) {
  if (check == null || typeof check !== 'object' || check.skipped != null) return { kind: 'skipped' };
  const before = text(check.before);
  const after = text(check.after);
  if (before !== '' && after !== '') return { kind: before === after ? 'verified' : 'changed', before, after };
  return { kind: 'unchecked', before, after };
}

export const CHANGED_HEADING = {
  scan: 'Previewed — but your original changed while I was reading it',
  export: 'Exported — but your original changed while I was reading it',
};
export const changedText = (run) =>
  `Something other than Pagefold changed the file during the ${run} — Pagefold only ever reads your original and never writes to it. ` +
  `If another program (OneNote or a sync app, say) was still saving it, ${run === 'scan' ? 'scan' : 'export'} it again once it has finished.`;
export const digestRows = (verdict, run) =>
  [
    [`SHA-256 before the ${run}`, verdict.before],
    [`SHA-256 after the ${run}`, verdict.after],
  ].filter(([, digest]) => digest !== '');

// The integrity card's first line: the checksum sentence, or nothing.
export function integrityLine(answer) {
  const verdict = integrityVerdict(answer?.integrity);
  if (verdict.kind === 'verified') {
    return `Your original is untouched — checksum verified (SHA-256 ${verdict.before.slice(0, 12)}… identical before and after the scan).`;
  }
  if (verdict.kind === 'changed') return CHANGED_HEADING.scan;
  if (verdict.kind === 'unchecked') return "Previewed — but I couldn't check your original afterwards";
  return null;
}

// What stands under the integrity card's heading when the checksums do not vouch for the
// original; nothing when they do or when none was taken.
export function integrityWarning(answer) {
  const verdict = integrityVerdict(answer?.integrity);
  if (verdict.kind === 'changed') return { text: changedText('scan'), digests: digestRows(verdict, 'scan') };
  if (verdict.kind === 'unchecked') {
    return {
      text: "Pagefold only ever reads your original and never writes to it, but its checksum couldn't be taken again after the scan, so I can't confirm that nothing else changed it.",
      digests: digestRows(verdict, 'scan'),
    };
  }
  return null;
}

export const consoleOf = (answer) => text(answer?.stderr) + text(answer?.stdout);

// The export's first checksum against the preview's: both when they differ, else null (also
// when either was not taken). A file replaced or added to in between reads as another file.
export function changedSincePreview(previewDigest, check) {
  const verdict = integrityVerdict(check);
  if (typeof previewDigest !== 'string' || previewDigest === '' || verdict.kind === 'skipped' || verdict.before === '') return null;
  return verdict.before === previewDigest ? null : { preview: previewDigest, now: verdict.before };
}

// The bold line under an error, for a run that was answered: {text, tone}. An export's
// answer is also held against the preview's first checksum.
export function reassuranceFor(answer, previewDigest = null) {
  const verdict = integrityVerdict(answer?.integrity);
  const detail = technicalDetail(consoleOf(answer));
  if (verdict.kind === 'changed' || (detail !== null && CHANGED_WHILE_READ.test(detail))) {
    return { text: REASSURANCE_CHANGED, tone: 'warn' };
  }
  if (changedSincePreview(previewDigest, answer?.integrity) !== null) return { text: REASSURANCE_SINCE_PREVIEW, tone: 'warn' };
  if (verdict.kind === 'verified') return { text: REASSURANCE, tone: 'ok' };
  return { text: REASSURANCE_READ_ONLY, tone: 'ok' };
}

export function formatBytes(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export function sizeCell(entry) {
  const size = formatBytes(count(entry.size));
  if (entry.written_as === 'preview-thumbnail') return `${formatBytes(count(entry.written_bytes))} preview · ${size} original`;
  if (entry.written_as === 'not-written') return `${size} (not written this run)`;
  return size;
}

export function fileNameOf(path) {
  const slashed = text(path).replace(/\\/g, '/');
  return slashed.slice(slashed.lastIndexOf('/') + 1);
}

export function joinPath(folder, ...names) {
  return [text(folder).replace(/[/\\]+$/, ''), ...names].join('/');
}

function firstLine(value, limit) {
  const all = text(value);
  const end = all.indexOf('\n');
  const line = end < 0 ? all : all.slice(0, end);
  // Count characters, not UTF-16 units; 2 units per character is the most a cut needs.
  return Array.from(line.slice(0, limit * 2)).slice(0, limit).join('');
}

function friendly(why, answer) {
  const reassurance = reassuranceFor(answer);
  return {
    ok: false,
    headline: '',
    tallies: [],
    sections: [],
    integrity: [],
    integrityWarning: null,
    limitations: [],
    exportPreview: [],
    artefactPaths: [],
    friendlyError: { title: FRIENDLY_TITLE, why, reassurance: reassurance.text, reassuranceTone: reassurance.tone },
  };
}

const tally = (value, one, many) => ({ label: value === 1 ? one : many, value, tone: value > 0 ? 'ok' : 'neutral' });

// Why a report that lists nothing holds nothing, when the engine knows: password-protected
// notes, a file that ends before them, or a whole file whose reference to them is bad.
// Otherwise the reader's words decide.
function emptyReportWhy(report, status, answer, product) {
  const consoleText = consoleOf(answer);
  if (report.has_password_protected_content === true) {
    return whyPassword(product, integrityVerdict(answer?.integrity).kind === 'verified');
  }
  const cut = list(report.limitations).map(text).find((sentence) => CUT_SHORT.test(sentence));
  if (cut !== undefined) return `${WHY_NOT_ONENOTE} ${cut}`;
  const damaged = list(report.limitations).map(text).find((sentence) => BAD_REFERENCE.test(sentence));
  if (damaged !== undefined) return `${WHY_DAMAGED} ${damaged}`;
  return classifyReadError(status !== '' ? status : consoleText);
}

// Why there is no report: the engine's explanation when it could not read the file, else
// its word that it read the file but could not write the report.
function missingReportWhy(consoleText) {
  const unwritten = REPORT_NOT_WRITTEN.exec(consoleText);
  if (technicalDetail(consoleText) !== null || unwritten === null) return classifyReadError(consoleText);
  return NO_ROOM.test(unwritten[1].toLowerCase()) ? WHY_NOT_KEPT_NO_ROOM : WHY_NOT_KEPT;
}

export function adaptSectionReport(report, answer, product = 'This tool') {
  const consoleText = consoleOf(answer);
  if (report === null || typeof report !== 'object' || Array.isArray(report) || !('page_count' in report)) {
    return friendly(missingReportWhy(consoleText), answer);
  }
  const p = count(report.page_count);
  const c = count(report.recovered_char_count);
  const pages = list(report.pages).map(record);
  const attachments = list(report.attachments).map(record);
  const catalogued = list(report.catalogued_objects).map(record);
  const status = text(report.parser_status);
  const fileKind = text(report.file_kind);

  if (p === 0 && c === 0 && attachments.length === 0) {
    return friendly(emptyReportWhy(report, status, answer, product), answer);
  }

  const a = attachments.length;
  const images = attachments.filter((entry) => entry.inline_image === true).length;
  const others = a - images;

  const stats = [];
  if (fileKind !== '') stats.push(`Recognised as: ${fileKind}`);
  if (status !== '') stats.push(status);
  stats.push(`${p} page${plural(p)} found`);
  stats.push(c > 0 ? `${c} character${plural(c)} of your note text recovered` : 'No readable note text was recovered from this section');
  stats.push(
    a > 0
      ? `${a} embedded file${plural(a)} recovered (${images} image${plural(images)}, ${others} other)`
      : 'No embedded files or images were found in this section',
  );
  if ('objects_seen' in report) {
    stats.push(`${text(report.objects_seen)} internal objects were walked inside the file (a structural figure, not a count of your notes)`);
  }
  if (report.has_password_protected_content === true) {
    stats.push('Some content in this section is password-protected. It is flagged and left alone — this tool never decrypts anything.');
  }

  const sections = [{ title: "What's inside", kind: 'stats', items: stats }];
  if (pages.length > 0) {
    const section = {
      title: 'Your pages',
      kind: 'table',
      columns: ['#', 'Page title', 'First line of text'],
      rows: pages.slice(0, PAGE_ROWS).map((page) => [
        page.index == null ? '' : text(page.index),
        'title' in page ? isolate(page.title) : '(untitled page)',
        isolate(firstLine(page.text, FIRST_LINE_CHARS)),
      ]),
    };
    if (pages.length > PAGE_ROWS) {
      section.note = `Showing the first ${PAGE_ROWS} of ${pages.length} pages — all of them are written out when you export.`;
    }
    sections.push(section);
  }
  if (a > 0) {
    sections.push({
      title: 'Files found inside your notes',
      kind: 'table',
      columns: ['File', 'Kind', 'Size'],
      rows: attachments.map((entry) => [
        'file_name' in entry ? isolate(entry.file_name) : '(unnamed)',
        'kind' in entry ? text(entry.kind) : 'unrecognised',
        sizeCell(entry),
      ]),
    });
  }
  if (catalogued.length > 0) {
    sections.push({
      title: 'Seen inside, but not written out',
      kind: 'list',
      items: catalogued.map((entry) => text(entry.reason) || 'an object the engine could not identify'),
      note: 'Listed rather than guessed at. Nothing here is invented or reconstructed.',
    });
  }

  const integrity = [];
  if (status !== '') integrity.push(status);
  if (pages.some((page) => page.read_only === true)) {
    integrity.push('Some pages were marked read-only in OneNote; they are recovered exactly as stored.');
  }

  const exportPreview = [];
  const artefactPaths = [];
  const exportDir = answer?.exportDir;
  if (typeof exportDir === 'string' && exportDir !== '') {
    artefactPaths.push(joinPath(exportDir, 'index.html'));
    for (const entry of attachments) {
      const name = text(entry.file_name);
      if (name !== '') artefactPaths.push(joinPath(exportDir, 'attachments', name));
    }
    exportPreview.push('index.html — your notebook, openable in any browser');
  }
  if (p > 0) exportPreview.push(`${p} page file${plural(p)} (one HTML file per page)`);
  if (a > 0) exportPreview.push(`${a} embedded file${plural(a)}, saved at full original quality`);
  exportPreview.push('A plain-text copy of every recovered note');

  const source = text(report.source_path);
  const name = source !== '' ? isolate(fileNameOf(source)) : 'your section';

  return {
    ok: true,
    headline: `Read “${name}”: ${p} page${plural(p)}, ${c} character${plural(c)} of note text, ${a} attachment${plural(a)}.`,
    tallies: [tally(p, 'page', 'pages'), tally(c, 'character of text', 'characters of text'), tally(a, 'attachment', 'attachments')],
    sections,
    integrity,
    integrityWarning: null,
    limitations: list(report.limitations).map(text),
    exportPreview,
    artefactPaths,
  };
}

const ADAPTERS = { onenote: adaptSectionReport };

export function buildPreview(manifest, answer) {
  let report = null;
  const json = text(answer?.reportJson);
  if (json.trim() !== '') {
    try {
      report = JSON.parse(json);
    } catch {
      report = null;
    }
  }
  const adapt = ADAPTERS[manifest.reportKind] ?? adaptSectionReport;
  const model = adapt(report, answer, manifest.productName);
  if (!model.ok) return model;

  const line = integrityLine(answer);
  if (line !== null) model.integrity.unshift(line);
  model.integrityWarning = integrityWarning(answer);

  for (const sentence of list(manifest.limitations).map(text)) {
    const topic = limitationTopic(sentence);
    const known = model.limitations.some((held) => held === sentence || (topic !== null && limitationTopic(held) === topic));
    if (!known) model.limitations.push(sentence);
  }
  return model;
}

// Shared with the gallery: which artefact paths are pictures worth a thumbnail.
export function isPictureOf(path, extensions) {
  const ext = extensionOf(path);
  return ext !== '' && list(extensions).some((listed) => text(listed).replace(/^\./, '').toLowerCase() === ext);
}
