import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contained, escapeHtml, isolate, isolateKnown, plainText, richText } from '../../src/html.js';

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
