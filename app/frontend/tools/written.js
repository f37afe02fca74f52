// What an export run put in place, seen from outside the engine: the files under its folder
// that were not there before it. Stands in for the app's own record where the engine runs
// as a command (the development server, the tests' engine answers).

import { readdirSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

// Every file under the folder, by path; none when it cannot be listed.
export function filesUnder(folder) {
  let entries;
  try {
    entries = readdirSync(folder, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((entry) => (entry.isDirectory() ? filesUnder(join(folder, entry.name)) : [join(folder, entry.name)]));
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The asked name, or the numbered alternative the writer gives it beside one already there.
function named(path, asked) {
  const dot = asked.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [asked.slice(0, dot), asked.slice(dot)] : [asked, ''];
  return new RegExp(`^${escaped(stem)}( \\(\\d+\\))?${escaped(ext)}$`).test(basename(path));
}

// The `written` record of a run's answer: `before` lists the files under the folder before
// the run; `textPath` is the notes file it was asked for, if any.
export function writtenSince(before, folder, textPath = null) {
  const known = new Set(before);
  const added = filesUnder(folder).filter((path) => !known.has(path));
  const find = (asked) => added.find((path) => dirname(path) === dirname(asked) && named(path, basename(asked))) ?? null;
  return { files: added.length, notebook: find(join(folder, 'index.html')), text: textPath === null ? null : find(textPath) };
}

export const NOTHING_WRITTEN = Object.freeze({ files: 0, notebook: null, text: null });
