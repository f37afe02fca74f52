// Every text from the manifest, the state, a report or the backend goes through this
// before it becomes markup. The apostrophe is left alone: attributes are always
// written with double quotes.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (ch) => ENTITIES[ch]);
}

// ---- names inside the app's sentences ----
//
// A file name, a path, a page title: text the user (or whoever wrote the file) chose. Set
// in a sentence of the app's own, its right-to-left letters and direction marks would
// reorder the words and numbers around it ("176 characters" shown as "671"). Each such
// value is shown isolated, in a <bdi> of its own.
//
// Inside a text, an isolated value is bracketed by two noncharacters, which Unicode keeps
// for a program's internal use; `richText` turns them into the element.
const OPEN = '\uFDD0';
const CLOSE = '\uFDD1';
const ISOLATE_INITIATORS = new Set(['\u2066', '\u2067', '\u2068']);
const POP_ISOLATE = '\u2069';
// Characters that end a paragraph for the bidirectional algorithm, which would end the
// isolation with it.
const PARAGRAPH_BREAKS = /[\n\r\u001C-\u001E\u0085\u2029]/;

// The value as it would show on its own, unable to reach past its isolation: a pop of an
// isolate it never opened is dropped (it would close the one around it), an isolate it
// leaves open is closed at its end (the closing one would match it instead), and a
// paragraph break becomes a space.
export function contained(value) {
  let depth = 0;
  let out = '';
  for (const ch of String(value ?? '')) {
    if (ISOLATE_INITIATORS.has(ch)) {
      depth += 1;
      out += ch;
    } else if (ch === POP_ISOLATE) {
      if (depth > 0) {
        depth -= 1;
        out += ch;
      }
    } else if (ch === OPEN || ch === CLOSE) {
      out += '\uFFFD';
    } else {
      out += PARAGRAPH_BREAKS.test(ch) ? ' ' : ch;
    }
  }
  return out + POP_ISOLATE.repeat(depth);
}

// A value marked for isolation inside a text of the app's.
export const isolate = (value) => OPEN + contained(value) + CLOSE;

// The text as plain characters: each isolated value bracketed by the Unicode isolate marks
// (first-strong isolate … pop), the plain-text form of <bdi>. For texts that leave the page
// as text: alternative texts of pictures, and tests.
export const plainText = (text) => String(text ?? '').replaceAll(OPEN, '\u2068').replaceAll(CLOSE, POP_ISOLATE);

// Markup of a text that may hold isolated values. Marks that do not pair up (they can only
// come from elsewhere) are shown as the replacement character.
export function richText(text) {
  let depth = 0;
  const body = escapeHtml(text).replace(/[\uFDD0\uFDD1]/g, (mark) => {
    if (mark === OPEN) {
      depth += 1;
      return '<bdi>';
    }
    if (depth === 0) return '\uFFFD';
    depth -= 1;
    return '</bdi>';
  });
  return body + '</bdi>'.repeat(depth);
}

// Markup of a value shown on its own: a path in bold, a table cell.
export const isolatedHtml = (value) => `<bdi>${escapeHtml(contained(value))}</bdi>`;

// A text from the backend or the engine, with every value the page gave it (the chosen
// file, the chosen folder) isolated where it appears. The engine's console shows the
// characters that steer text direction as U+FFFD, so a value is also looked for in that form.
export function isolateKnown(text, values) {
  const message = String(text ?? '');
  const forms = [];
  for (const value of values) {
    if (typeof value !== 'string' || value === '') continue;
    forms.push(value, consoleForm(value));
  }
  forms.sort((a, b) => b.length - a.length);
  let out = '';
  let at = 0;
  while (at < message.length) {
    const found = forms
      .map((form) => [message.indexOf(form, at), form])
      .filter(([index]) => index >= 0)
      .sort(([a, fa], [b, fb]) => a - b || fb.length - fa.length)[0];
    if (!found) break;
    const [index, form] = found;
    out += message.slice(at, index) + isolate(form);
    at = index + form.length;
  }
  return out + message.slice(at);
}

// What the engine's console makes of a value: controls, direction marks and the line and
// paragraph separators as U+FFFD.
const consoleForm = (value) =>
  value.replace(/[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u2028\u2029\u202A-\u202E\u2066-\u2069]/gu, '\uFFFD');
