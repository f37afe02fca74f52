import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  baseNameOf,
  chooseDropped,
  dropChoiceNote,
  dropRejectMessage,
  exportFailureText,
  extensionOf,
  listExtensions,
  rejectionText,
} from '../../src/texts.js';
import { richText } from '../../src/html.js';
import { manifest } from './manifest.js';

test('extensions and base names of paths', () => {
  const cases = [
    // path, extension, base name
    ['/home/ann/Notes.ONE', 'one', 'Notes.ONE'],
    ['C:\\Users\\ann\\Work.onetoc2', 'onetoc2', 'Work.onetoc2'],
    ['/home/ann/.one', '', '.one'],
    ['/home/ann/README', '', 'README'],
    ['/home/a.b/README', '', 'README'],
    ['archive.tar.GZ', 'gz', 'archive.tar.GZ'],
    ['/home/ann/', '', '/home/ann/'],
  ];
  for (const [path, ext, base] of cases) {
    assert.equal(extensionOf(path), ext, path);
    assert.equal(baseNameOf(path), base, path);
  }
});

test('accepted extensions are listed the way the messages need them', () => {
  assert.equal(listExtensions(['one', 'onetoc2']), '.one or .onetoc2');
  assert.equal(listExtensions(['.one']), '.one');
  assert.equal(listExtensions(['one', '.onepkg', 'onetoc2']), '.one, .onepkg or .onetoc2');
});

// Messages are compared as the markup they become: each dropped name in a <bdi> of its own.
test('drop messages', () => {
  const tail = "Pagefold reads .one or .onetoc2 files — drop one of those and it'll open straight away.";
  const cases = [
    [[], 'Nothing came through with that drop. Pagefold reads .one or .onetoc2 files — try dragging one over again.'],
    [['/tmp/a.pdf', '/tmp/b.txt'], `None of those 2 files are .one or .onetoc2 files. ${tail}`],
    [['/tmp/.one'], `“<bdi>.one</bdi>” doesn't have a file type this tool recognises. ${tail}`],
    [['/tmp/report.PDF'], `“<bdi>report.PDF</bdi>” is a .<bdi>pdf</bdi> file. ${tail}`],
  ];
  for (const [names, message] of cases) {
    const made = dropRejectMessage(names, manifest);
    assert.equal(richText(made), message);
    assert.deepEqual(chooseDropped(names, manifest), { reject: made });
  }
});

// The note names the one used and, bounded, the ones not used: readable ones first.
test('the first accepted name of a drop wins, with a note naming what was not used', () => {
  const READABLE = '.one or .onetoc2';
  const q = (name) => `“<bdi>${name}</bdi>”`;
  const cases = [
    [['/tmp/photo.jpg', '/tmp/Notes.ONE', '/tmp/b.pdf'], '/tmp/Notes.ONE', `You dropped 3 files. Using ${q('Notes.ONE')}, the only ${READABLE} file among them. Not used: ${q('photo.jpg')} and ${q('b.pdf')}.`],
    [['/tmp/First.one', '/tmp/Second.one'], '/tmp/First.one', `You dropped 2 files. Using ${q('First.one')}, the first of the 2 ${READABLE} files — Pagefold reads one at a time. Not used: ${q('Second.one')}.`],
    [
      ['/a/x.txt', '/a/One.one', '/a/y.txt', '/a/Two.one', '/a/z.txt', '/a/Book.onetoc2'],
      '/a/One.one',
      `You dropped 6 files. Using ${q('One.one')}, the first of the 3 ${READABLE} files — Pagefold reads one at a time. Not used: ${q('Two.one')}, ${q('Book.onetoc2')}, ${q('x.txt')} and 2 more.`,
    ],
    [['/a/A.one', '/b/A.one', '/c/notes.txt', '/d/more.txt'], '/a/A.one', `You dropped 4 files. Using ${q('A.one')}, the first of the 2 ${READABLE} files — Pagefold reads one at a time. Not used: ${q('A.one')}, ${q('notes.txt')} and ${q('more.txt')}.`],
  ];
  for (const [names, name, note] of cases) {
    const choice = chooseDropped(names, manifest);
    assert.deepEqual({ ...choice, note: richText(choice.note) }, { name, note });
  }
  assert.deepEqual(chooseDropped(['/tmp/Book.onetoc2'], manifest), { name: '/tmp/Book.onetoc2', note: null });
  // With one accepted extension, the note names that one.
  const one = { ...manifest, acceptedExtensions: ['one'] };
  assert.equal(richText(dropChoiceNote(['/tmp/a.pdf', '/tmp/N.one'], '/tmp/N.one', one)), `You dropped 2 files. Using ${q('N.one')}, the only .one file among them. Not used: ${q('a.pdf')}.`);
});

test('export failure text', () => {
  const cases = [
    [{ stderr: '\n  \nCould not write the HTML notebook: disk full\nsecond line', stdout: 'ignored' }, 'Could not write the HTML notebook: disk full'],
    [
      { stderr: '', stdout: 'OneNote .one Notebook Quarve\n============================\n\n  I couldn\'t find a file at: /x.one  \n\nNothing was written.\n' },
      "I couldn't find a file at: /x.one Nothing was written.",
    ],
    [{ stderr: '', stdout: 'OneNote .one Notebook Quarve\n=====\n\n' }, "The export run didn't finish cleanly."],
    [{ exitCode: 101 }, "The export run didn't finish cleanly."],
  ];
  for (const [answer, text] of cases) assert.equal(exportFailureText(answer), text);
});

test('rejection text is the rejected string itself, or an error message', () => {
  assert.equal(rejectionText('The chosen item no longer exists: /x.one'), 'The chosen item no longer exists: /x.one');
  assert.equal(rejectionText(new Error('dev server down')), 'dev server down');
});
