// Text helpers of the choose and export flows. Pure: they take the manifest copy
// (or the parts they need) as arguments, so they run under node's test runner too. Names
// the user dropped are isolated inside the sentences (see html.js).

import { isolate } from './html.js';

const BANNER = 'OneNote .one Notebook Quarve';

export function baseNameOf(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  const base = text.slice(cut + 1);
  return base === '' ? text : base;
}

// "Notes.ONE" has the extension "one"; ".one" and "README" have none.
export function extensionOf(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  const base = text.slice(cut + 1);
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? '' : base.slice(dot + 1).toLowerCase();
}

function bareExtension(ext) {
  return String(ext ?? '').replace(/^\./, '');
}

export function listExtensions(extensions) {
  const dotted = (extensions ?? []).map((ext) => '.' + bareExtension(ext));
  if (dotted.length <= 1) return dotted.join('');
  return dotted.slice(0, -1).join(', ') + ' or ' + dotted[dotted.length - 1];
}

export function isAcceptedName(name, config) {
  const ext = extensionOf(name);
  if (ext === '') return false;
  return (config.acceptedExtensions ?? []).some((accepted) => bareExtension(accepted).toLowerCase() === ext);
}

export function dropRejectMessage(names, config) {
  const product = config.productName;
  const listed = listExtensions(config.acceptedExtensions);
  const invitation = `${product} reads ${listed} files — drop one of those and it'll open straight away.`;
  if (names.length === 0) {
    return `Nothing came through with that drop. ${product} reads ${listed} files — try dragging one over again.`;
  }
  if (names.length > 1) {
    return `None of those ${names.length} files are ${listed} files. ${invitation}`;
  }
  const base = baseNameOf(names[0]);
  const ext = extensionOf(names[0]);
  const first =
    ext !== '' ? `“${isolate(base)}” is a .${isolate(ext)} file.` : `“${isolate(base)}” doesn't have a file type this tool recognises.`;
  return `${first} ${invitation}`;
}

// Names after "Not used:", a few of them, then how many more.
const NAMED_UNUSED = 3;

function unusedList(names) {
  const quoted = names.slice(0, NAMED_UNUSED).map((name) => `“${isolate(baseNameOf(name))}”`);
  const more = names.length - quoted.length;
  if (more > 0) return `${quoted.join(', ')} and ${more} more`;
  return quoted.length === 1 ? quoted[0] : `${quoted.slice(0, -1).join(', ')} and ${quoted.at(-1)}`;
}

// The note over a drop of several names: the one used, why that one, and the others, the
// ones that could have been read first.
export function dropChoiceNote(names, picked, config) {
  const listed = listExtensions(config.acceptedExtensions);
  const readable = names.filter((name) => isAcceptedName(name, config)).length;
  const others = names.filter((_, at) => at !== names.indexOf(picked));
  const unused = [...others.filter((name) => isAcceptedName(name, config)), ...others.filter((name) => !isAcceptedName(name, config))];
  const why =
    readable === 1
      ? `the only ${listed} file among them`
      : `the first of the ${readable} ${listed} files — ${config.productName} reads one at a time`;
  return `You dropped ${names.length} files. Using “${isolate(baseNameOf(picked))}”, ${why}. Not used: ${unusedList(unused)}.`;
}

// The first accepted name in the order delivered wins; a note says so when there was a choice.
export function chooseDropped(names, config) {
  const pick = names.find((name) => isAcceptedName(name, config));
  if (pick === undefined) return { reject: dropRejectMessage(names, config) };
  return { name: pick, note: names.length > 1 ? dropChoiceNote(names, pick, config) : null };
}

function consoleSummary(stdout) {
  return String(stdout ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !/^=+$/.test(line) && line !== BANNER)
    .join(' ');
}

export function exportFailureText(answer) {
  const errorLine = String(answer?.stderr ?? '')
    .split('\n')
    .find((line) => line.trim() !== '');
  const text = errorLine ?? consoleSummary(answer?.stdout);
  return text !== '' ? text : "The export run didn't finish cleanly.";
}

// The app's commands reject with their message string itself; the development bridge
// throws errors that carry one.
export function rejectionText(value) {
  if (typeof value === 'string') return value;
  if (value && typeof value.message === 'string') return value.message;
  return String(value);
}
