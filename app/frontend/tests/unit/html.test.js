import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { contained, escapeHtml, isolate, isolateKnown, plainText, richText } from '../../src/html.js';
import { ENGINE, engineMissing } from '../engine-answers.js';

const [LRI, RLI, FSI, PDI, RLO] = ['\u2066', '\u2067', '\u2068', '\u2069', '\u202E'];

// A value keeps every character it can without reaching past the isolation around it.
test('a contained value cannot close or outlast its isolation', () => {
  const cases = [
    ['Work.one', 'Work.one'],
    [`big${RLO}slips.one`, `big${RLO}slips.one`],
    [`a${RLI}b`, `a${RLI}b${PDI}`],
    [`a${LRI}${FSI}b${PDI}`, `a${LRI}${FSI}b${PDI}${PDI}`],
    [`a${PDI}${RLO}b`, `a${RLO}b`],
    [`${FSI}a${PDI}${PDI}b`, `${FSI}a${PDI}b`],
    [`a\u2029${RLO}b`, `a ${RLO}b`],
    ['a\nb\rc\u0085d\u001Ce', 'a b c d e'],
    ['a\uFDD0b\uFDD1', 'a\uFFFDb\uFFFD'],
    ['', ''],
  ];
  for (const [value, shown] of cases) assert.equal(contained(value), shown, JSON.stringify(value));
});

test('marked texts become markup with each value in a <bdi>, escaped', () => {
  assert.equal(richText(`Read “${isolate('<b>&x')}”: 3 pages`), 'Read “<bdi>&lt;b&gt;&amp;x</bdi>”: 3 pages');
  // Marks that do not pair up cannot come from the page's own texts: never an open element.
  assert.equal(richText('a\uFDD1b'), 'a\uFFFDb');
  assert.equal(richText('a\uFDD0b'), 'a<bdi>b</bdi>');
  assert.equal(plainText(`“${isolate(`a${RLI}`)}”`), `“${FSI}a${RLI}${PDI}${PDI}”`);
  assert.equal(escapeHtml('\uFDD0'), '\uFDD0');
});

test('the chosen file and folder are isolated wherever a backend text names them', () => {
  const input = '/home/ann/Notes/Work.one';
  const folder = '/home/ann/Notes';
  const cases = [
    [`The chosen item no longer exists: ${input}`, [input], 'The chosen item no longer exists: <bdi>/home/ann/Notes/Work.one</bdi>'],
    // The longer of two that start at the same place wins; each occurrence is isolated.
    [`${input} into ${folder}`, [folder, input], '<bdi>/home/ann/Notes/Work.one</bdi> into <bdi>/home/ann/Notes</bdi>'],
    // The console's form, with U+FFFD for a direction override.
    [`at: /x/a\uFFFDb.one.`, [`/x/a${RLO}b.one`], 'at: <bdi>/x/a\uFFFDb.one</bdi>.'],
    ['Could not create the export folder: Not a directory', [input, '', null], 'Could not create the export folder: Not a directory'],
  ];
  for (const [text, values, markup] of cases) assert.equal(richText(isolateKnown(text, values)), markup, text);
});

// The characters the engine's console holds back, by their Unicode classes: controls (Cc),
// bidirectional controls and the line and paragraph separators (Zl, Zp), and neighbours that
// it shows as they are. Whatever the console makes of a name, the page still finds it.
const UNICODE = '/usr/share/unicode';
function consoleClasses() {
  const chars = [];
  for (const line of readFileSync(`${UNICODE}/UnicodeData.txt`, 'utf8').split('\n')) {
    const [code, , category] = line.split(';');
    if (['Cc', 'Zl', 'Zp'].includes(category) && code !== '0000') chars.push(String.fromCodePoint(parseInt(code, 16)));
  }
  for (const line of readFileSync(`${UNICODE}/PropList.txt`, 'utf8').split('\n')) {
    const match = /^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*; Bidi_Control/.exec(line);
    if (!match) continue;
    for (let c = parseInt(match[1], 16); c <= parseInt(match[2] ?? match[1], 16); c += 1) chars.push(String.fromCodePoint(c));
  }
  return chars;
}

test("a name the engine's console shows with replacement characters is isolated too", (t) => {
  const missing = engineMissing() || (!existsSync(`${UNICODE}/PropList.txt`) && `needs the Unicode data in ${UNICODE}`);
  if (missing) return t.skip(missing);
  const neighbours = ['\u200B', '\u200D', '\uFEFF', '\u061B', '\u2065', '\u05D0', '\u0627', 'é'];
  for (const ch of [...consoleClasses(), ...neighbours]) {
    const input = `/nonexistent/a${ch}b.one`;
    const out = spawnSync(ENGINE, ['-f', input], { encoding: 'utf8' });
    const line = out.stdout.split('\n').find((l) => l.startsWith("I couldn't find a file at: "));
    const shown = `U+${ch.codePointAt(0).toString(16).toUpperCase()}`;
    assert.ok(line, shown);
    assert.match(richText(isolateKnown(line, [input])), /<bdi>\/nonexistent\/a.b\.one<\/bdi>$/u, shown);
  }
});
