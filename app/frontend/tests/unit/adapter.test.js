import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildPreview,
  classifyReadError,
  fileNameOf,
  formatBytes,
  integrityLine,
  integrityWarning,
  joinPath,
  limitationTopic,
  reassuranceFor,
  sizeCell,
} from '../../src/adapter.js';
import { exportFailure } from '../../src/outcome.js';
import { richText } from '../../src/html.js';
import { engineMissing, failureAnswers } from '../engine-answers.js';
import { manifest } from './manifest.js';
import * as r from './reports.js';

const WHY_RENAMED =
  "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.";
const WHY_TOC =
  'This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none of your notes — open the .one section files themselves.';
const WHY_DAMAGED =
  "This file is complete, but it's damaged inside: it points to a place past its own end, so what was stored there couldn't be read. If you have another copy of this section (a backup, or the one on OneDrive), try that one.";
const WHY_GENERIC =
  "The file didn't read the way a OneNote section normally does, so rather than guess at your notes, the scan stopped.";
const WHY_PASSWORD =
  "This section's notes are password-protected. Pagefold never decrypts anything, so it left them locked — and your original untouched.";
const WHY_PERMISSION =
  "Your account isn't allowed to read this file, so I couldn't open it — that says nothing about what's inside. Give yourself permission to read it (or copy it somewhere you can), then try again.";
const WHY_FOLDER =
  "This is a folder, not a section file, even though its name ends like one. Choose a .one section file instead — if this is a notebook's folder, they're inside it.";
const WHY_NOT_A_FILE =
  "This isn't an ordinary file but a special one, such as a device or a pipe, so there's no section in it to read. Choose the .one section file itself.";
const WHY_GONE =
  "The file was moved, renamed or deleted just as I went to open it, so there was nothing to read. Find your section (or a copy of it), then choose it again.";
const WHY_CHANGED =
  "The file changed while I was reading it, so what I read wouldn't match your notes. Another program may still be saving it (OneNote or a sync app, say) — wait until it has finished, then try again.";
const WHY_NO_ROOM =
  "There wasn't enough free space for the private copy I read your section from (it goes in this computer's temporary folder and is as large as the file), so the scan stopped — that says nothing about what's inside. Free up some space, then try again.";
const WHY_NO_WORKSPACE =
  "I couldn't make the private folder I read your section in (in this computer's temporary folder), so the scan stopped before it began — that says nothing about what's inside. Check that the temporary folder exists and that you can write to it, then try again.";
const WHY_NOT_KEPT =
  "I read your section, but couldn't keep what I found in my working folder, so there's nothing to show — that says nothing about what's inside. Check that you can write to your own files, then try again.";
const WHY_NOT_KEPT_NO_ROOM =
  "I read your section, but there wasn't enough free space to keep what I found in my working folder, so there's nothing to show — that says nothing about what's inside. Free up some space, then try again.";
const PASSWORD_NOTE = 'Password-protected content is flagged and left alone — nothing is ever decrypted.';
const TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
const UNCHANGED = { reassurance: 'Your original file is exactly as it was — nothing has been changed.', reassuranceTone: 'ok' };
const READ_ONLY = { reassurance: 'Pagefold only ever reads your original — it never writes to it.', reassuranceTone: 'ok' };
const SINCE_PREVIEW = {
  reassurance:
    "Pagefold didn't change it — it only ever reads your original. But this isn't the file the preview showed: something else changed it after the preview.",
  reassuranceTone: 'warn',
};
const CHANGED = {
  reassurance: "Pagefold didn't change it — it only ever reads your original. Something else was changing the file while I read it.",
  reassuranceTone: 'warn',
};

test('formatBytes at the unit boundaries', () => {
  const cases = [
    [0, '0 bytes'],
    [1023, '1023 bytes'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ];
  for (const [n, text] of cases) assert.equal(formatBytes(n), text, String(n));
});

test('size cells tell what the run wrote', () => {
  assert.equal(sizeCell({ size: 2048, written_as: 'preview-thumbnail', written_bytes: 700 }), '700 bytes preview · 2 KB original');
  assert.equal(sizeCell({ size: 2048, written_as: 'not-written', written_bytes: 0 }), '2 KB (not written this run)');
  assert.equal(sizeCell({ size: 2048, written_as: 'original', written_bytes: 2048 }), '2 KB');
  assert.equal(sizeCell({}), '0 bytes');
});

test('classifyReadError picks the explanation from words of the sentence', () => {
  const cases = [
    ['Technical detail: unrecognised OneNote file-type GUID in the header', WHY_RENAMED],
    ['THIS IS NOT A ONENOTE FILE', WHY_RENAMED],
    ['header too short', WHY_RENAMED],
    ['Technical detail: file is too small to be a OneNote revision store (need a 1024-byte header)', WHY_GENERIC],
    // Only the technical detail decides, not the words around it.
    ['Sorry — this is a directory of sorrows.\n(Technical detail: copy source failed: Permission denied)\n', WHY_PERMISSION],
    ['(Technical detail: copy source failed: Operation not permitted)', WHY_PERMISSION],
    // Gone between the app's check and the engine's copy.
    ['(Technical detail: copy source failed: No such file or directory)', WHY_GONE],
    ['I couldn\'t find a file at: /home/Permission denied.one', WHY_GENERIC],
    // The working copy is the app's own, not the user's file.
    ['(Technical detail: read failed: the working copy changed while it was read)', WHY_GENERIC],
    ['(Technical detail: read failed: Permission denied)', WHY_GENERIC],
    // The temporary folder is the app's too: no word about the user's file or its rights.
    ['(Technical detail: copy source failed: Disk quota exceeded)', WHY_NO_ROOM],
    ['(Technical detail: create temp dir failed: No space left on device)', WHY_NO_ROOM],
    ['(Technical detail: create temp dir failed: Permission denied)', WHY_NO_WORKSPACE],
    ['(Technical detail: create temp dir failed: Read-only file system)', WHY_NO_WORKSPACE],
    [r.STATUS_TOC, WHY_TOC],
    [r.STATUS_STORE, WHY_GENERIC],
    ['', WHY_GENERIC],
  ];
  for (const [message, why] of cases) assert.equal(classifyReadError(message), why, message);
});

test('limitation topics', () => {
  const cases = [
    [PASSWORD_NOTE, 'password'],
    [r.LIMIT_PASSWORD, 'password'],
    [r.LIMIT_PACKAGE_ORDER, 'password'],
    [r.LIMITS_STORE[0], 'ink'],
    ['Handwriting is kept as pictures.', 'ink'],
    ['Thinking about links', null],
    [r.LIMITS_STORE[2], 'uwp'],
    ['Made for Windows10 and Windows 10 alike', 'uwp'],
    ['Windows😀10: the one character between is an emoji', 'uwp'],
    ['Windows  10 with two spaces', null],
    [r.LIMITS_STORE[1], null],
  ];
  for (const [sentence, topic] of cases) assert.equal(limitationTopic(sentence), topic, sentence);
});

test('paths: file names and joins', () => {
  assert.equal(fileNameOf('C:\\Users\\ann\\Work.one'), 'Work.one');
  assert.equal(fileNameOf('/home/ann/Work.one'), 'Work.one');
  assert.equal(joinPath('/out//', 'attachments', 'a.png'), '/out/attachments/a.png');
  assert.equal(joinPath('C:\\out\\', 'index.html'), 'C:\\out/index.html');
});

// Every shape of integrity record, and what each screen may then say of the original.
test('what the integrity record lets each screen say', () => {
  const a = 'abcdef0123456789'.repeat(4);
  const b = '9876543210fedcba'.repeat(4);
  const record = (fields) => ({ algorithm: 'SHA-256', before: a, after: a, verified: true, ...fields });
  const skipped = record({ before: '', after: '', verified: false, skipped: 'Input is a folder — per-file checks are done by the tool itself.' });
  const scanChanged = {
    text: 'Something other than Pagefold changed the file during the scan — Pagefold only ever reads your original and never writes to it. If another program (OneNote or a sync app, say) was still saving it, scan it again once it has finished.',
    digests: [
      ['SHA-256 before the scan', a],
      ['SHA-256 after the scan', b],
    ],
  };
  const scanUnchecked = {
    text: "Pagefold only ever reads your original and never writes to it, but its checksum couldn't be taken again after the scan, so I can't confirm that nothing else changed it.",
    digests: [['SHA-256 before the scan', a]],
  };
  const verifiedLine = 'Your original is untouched — checksum verified (SHA-256 abcdef012345… identical before and after the scan).';
  const changedLine = 'Previewed — but your original changed while I was reading it';
  const uncheckedLine = "Previewed — but I couldn't check your original afterwards";
  const cases = [
    // record, preview's first line, preview's warning, reassurance under an error, the same
    // for an export whose first digest is not the preview's
    ['two equal digests', record({}), verifiedLine, null, UNCHANGED, SINCE_PREVIEW],
    ['two different digests', record({ after: b, verified: false }), changedLine, scanChanged, CHANGED, CHANGED],
    ['"verified" over two different digests', record({ after: b }), changedLine, scanChanged, CHANGED, CHANGED],
    ['no second digest', record({ after: '', verified: false }), uncheckedLine, scanUnchecked, READ_ONLY, SINCE_PREVIEW],
    ['equal digests, flag unset', record({ verified: false }), verifiedLine, null, UNCHANGED, SINCE_PREVIEW],
    ['"verified" without digests', record({ before: '', after: '' }), uncheckedLine, { ...scanUnchecked, digests: [] }, READ_ONLY, READ_ONLY],
    ['skipped', skipped, null, null, READ_ONLY, READ_ONLY],
    ['no record', null, null, null, READ_ONLY, READ_ONLY],
  ];
  const said = (shown) => ({ text: shown.reassurance, tone: shown.reassuranceTone });
  for (const [name, integrity, line, warning, reassurance, otherFile] of cases) {
    const answer = { integrity };
    assert.equal(integrityLine(answer), line, name);
    assert.deepEqual(integrityWarning(answer), warning, name);
    assert.deepEqual(reassuranceFor(answer), said(reassurance), name);
    // Against the preview's own first digest, and against another one.
    assert.deepEqual(reassuranceFor(answer, a), said(reassurance), name);
    assert.deepEqual(reassuranceFor(answer, 'f'.repeat(64)), said(otherFile), name);
  }
});

test('one page, one character, one attachment: singular words throughout', () => {
  const model = buildPreview(
    manifest,
    r.answer(r.report({ pages: [r.page(1, 'Only', 'x')], recovered_char_count: 1, attachments: [r.picture(1)] })),
  );
  assert.equal(model.ok, true);
  assert.equal(richText(model.headline), 'Read “<bdi>Work.one</bdi>”: 1 page, 1 character of note text, 1 attachment.');
  assert.deepEqual(model.tallies, [
    { label: 'page', value: 1, tone: 'ok' },
    { label: 'character of text', value: 1, tone: 'ok' },
    { label: 'attachment', value: 1, tone: 'ok' },
  ]);
  assert.deepEqual(model.sections[0].items, [
    'Recognised as: .one section file',
    r.STATUS_STORE,
    '1 page found',
    '1 character of your note text recovered',
    '1 embedded file recovered (1 image, 0 other)',
    '42 internal objects were walked inside the file (a structural figure, not a count of your notes)',
  ]);
  assert.deepEqual(model.exportPreview, [
    'index.html — your notebook, openable in any browser',
    '1 page file (one HTML file per page)',
    '1 embedded file, saved at full original quality',
    'A plain-text copy of every recovered note',
  ]);
});

test('a full preview model', () => {
  const pages = Array.from({ length: 13 }, (_, i) => r.page(i + 1, `Page ${i + 1}`, `First line ${i + 1}\nsecond`));
  pages[0] = { index: 1, text: `${'é'.repeat(79)}😀tail\nnext`, read_only: true };
  const model = buildPreview(
    manifest,
    r.answer(
      r.report({
        source_path: 'C:\\Notes\\Big.one',
        pages,
        recovered_char_count: 500,
        has_password_protected_content: true,
        attachments: [r.picture(1), { file_name: 'attachment-002.docx', kind: 'ZIP/Office', size: 3000, inline_image: false, written_as: 'not-written', written_bytes: 0 }, {}],
        catalogued_objects: [{ reason: 'unknown thing' }, { reason: '' }, { reason: 'unknown thing' }],
        limitations: [...r.LIMITS_STORE, r.LIMIT_PASSWORD],
      }),
    ),
  );
  assert.equal(richText(model.headline), 'Read “<bdi>Big.one</bdi>”: 13 pages, 500 characters of note text, 3 attachments.');
  assert.equal(model.sections[0].items[4], '3 embedded files recovered (1 image, 2 other)');
  assert.equal(
    model.sections[0].items.at(-1),
    'Some content in this section is password-protected. It is flagged and left alone — this tool never decrypts anything.',
  );

  const [, pageTable, fileTable, seen] = model.sections;
  assert.equal(pageTable.rows.length, 12);
  const cells = (rows) => rows.map((row) => row.map(richText));
  assert.deepEqual(cells(pageTable.rows)[0], ['1', '(untitled page)', `<bdi>${'é'.repeat(79)}😀</bdi>`]);
  assert.deepEqual(cells(pageTable.rows)[11], ['12', '<bdi>Page 12</bdi>', '<bdi>First line 12</bdi>']);
  assert.equal(pageTable.note, 'Showing the first 12 of 13 pages — all of them are written out when you export.');
  assert.deepEqual(cells(fileTable.rows), [
    ['<bdi>attachment-001-preview.png</bdi>', 'PNG', '1 KB preview · 5 KB original'],
    ['<bdi>attachment-002.docx</bdi>', 'ZIP/Office', '3 KB (not written this run)'],
    ['(unnamed)', 'unrecognised', '0 bytes'],
  ]);
  assert.deepEqual(seen.items, ['unknown thing', 'an object the engine could not identify', 'unknown thing']);
  assert.equal(seen.note, 'Listed rather than guessed at. Nothing here is invented or reconstructed.');

  assert.equal(model.integrity.length, 3);
  assert.match(model.integrity[0], /^Your original is untouched/);
  assert.equal(model.integrity[1], r.STATUS_STORE);
  assert.equal(model.integrity[2], 'Some pages were marked read-only in OneNote; they are recovered exactly as stored.');
  // The report already says it never decrypts: the manifest's password sentence is not repeated.
  assert.deepEqual(model.limitations, [...r.LIMITS_STORE, r.LIMIT_PASSWORD]);
  assert.deepEqual(model.artefactPaths, [
    '/data/com.brassmoor.pagefold/preview-staging/exports/index.html',
    '/data/com.brassmoor.pagefold/preview-staging/exports/attachments/attachment-001-preview.png',
    '/data/com.brassmoor.pagefold/preview-staging/exports/attachments/attachment-002.docx',
  ]);
});

test('limitations: the manifest sentence joins a revision store, not a OneDrive-format package', () => {
  const store = buildPreview(manifest, r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 3 })));
  assert.deepEqual(store.limitations, [...r.LIMITS_STORE, PASSWORD_NOTE]);
  const pkg = buildPreview(
    manifest,
    r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 3, limitations: [r.LIMITS_STORE[1], r.LIMIT_PACKAGE_ORDER] })),
  );
  assert.deepEqual(pkg.limitations, [r.LIMITS_STORE[1], r.LIMIT_PACKAGE_ORDER]);
});

test('a skipped integrity check leaves the parser status as the card heading', () => {
  const model = buildPreview(
    manifest,
    r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 3 }), {
      integrity: { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: 'Input is a folder — per-file checks are done by the tool itself.' },
    }),
  );
  assert.deepEqual(model.integrity, [r.STATUS_STORE]);
});

test('an empty exportDir: no index.html line and no picture paths', () => {
  const model = buildPreview(manifest, r.answer(r.report({ pages: [r.page(1, 'A')], attachments: [r.picture(1)] }), { exportDir: '' }));
  assert.deepEqual(model.artefactPaths, []);
  assert.deepEqual(model.exportPreview, [
    '1 page file (one HTML file per page)',
    '1 embedded file, saved at full original quality',
    'A plain-text copy of every recovered note',
  ]);
});

test('answers that cannot be shown give the friendly error with the right explanation', () => {
  const failedRead = {
    stdout: 'OneNote .one Notebook Quarve\n====\nI could not read this file.\nTechnical detail: ',
    stderr: '',
  };
  const cases = [
    ['no report, reader says unrecognised', r.answer('', { ...failedRead, stdout: failedRead.stdout + 'Unrecognised OneNote file-type GUID in the header' }), WHY_RENAMED],
    ['no report, reader says too small', r.answer('  \n', { ...failedRead, stdout: failedRead.stdout + 'file is too small to be a OneNote revision store (need a 1024-byte header)' }), WHY_GENERIC],
    ['report text is not JSON', r.answer('{"page_count": 3', { stderr: 'not a OneNote file', stdout: '' }), WHY_RENAMED],
    ['report is not an object', r.answer('[1, 2]'), WHY_GENERIC],
    ['no report, the engine could not write it', r.answer('', { stdout: 'Status : Parsed\n\nCould not write report: Permission denied\n' }), WHY_NOT_KEPT],
    ['no report, a failed read names no report', r.answer('', { stdout: '(Technical detail: copy source failed: Is a directory)\nCould not write report: x\n' }), WHY_FOLDER],
    ['report without page_count', r.answer('{"pages": []}', { stdout: '.onetoc2' }), WHY_TOC],
    ['empty table of contents', r.answer(r.report({ parser_status: r.STATUS_TOC, file_kind: '.onetoc2 table of contents' })), WHY_TOC],
    ['empty section', r.answer(r.report({})), WHY_GENERIC],
    ['empty section without a status', r.answer(r.report({ parser_status: '' }), { stderr: 'unrecognised header' }), WHY_RENAMED],
    ['only password-protected notes', r.answer(r.report({ has_password_protected_content: true, limitations: [...r.LIMITS_STORE, r.LIMIT_PASSWORD] })), WHY_PASSWORD],
    ['cut short', r.answer(r.report({ limitations: [...r.LIMITS_STORE, r.LIMIT_CUT_SHORT] })), `${WHY_RENAMED} ${r.LIMIT_CUT_SHORT}`],
    ['cut short, worded otherwise after the counts', r.answer(r.report({ limitations: ['File CUT SHORT: it holds 9 bytes of 4096.'] })), `${WHY_RENAMED} File CUT SHORT: it holds 9 bytes of 4096.`],
    // A whole file with a bad reference is not a renamed or truncated one.
    ['whole but damaged', r.answer(r.report({ limitations: [...r.LIMITS_STORE, r.LIMIT_BAD_REFERENCE] })), `${WHY_DAMAGED} ${r.LIMIT_BAD_REFERENCE}`],
    ['cut short and password-protected', r.answer(r.report({ has_password_protected_content: true, limitations: [r.LIMIT_CUT_SHORT] })), WHY_PASSWORD],
    // Without its byte counts a sentence about an ending is not the engine's diagnosis.
    ['a limitation that only mentions an ending', r.answer(r.report({ limitations: ['Lists are cut short to 12 rows.'] })), WHY_GENERIC],
  ];
  for (const [name, value, why] of cases) {
    const model = buildPreview(manifest, value);
    assert.equal(model.ok, false, name);
    assert.deepEqual(
      model.friendlyError,
      { title: TITLE, why, ...UNCHANGED },
      name,
    );
    assert.deepEqual(model.integrity, [], name);
  }
  // Password-protected notes of a file that changed while it was read: no word that it is untouched.
  const changed = r.answer(r.report({ has_password_protected_content: true }), {
    integrity: { algorithm: 'SHA-256', before: 'a'.repeat(64), after: 'b'.repeat(64), verified: false },
  });
  assert.deepEqual(buildPreview(manifest, changed).friendlyError, {
    title: TITLE,
    why: "This section's notes are password-protected. Pagefold never decrypts anything, so it left them locked.",
    ...CHANGED,
  });
});

test('a cut-short or password-protected section that still gave notes is a preview', () => {
  const model = buildPreview(
    manifest,
    r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 5, has_password_protected_content: true, limitations: [r.LIMIT_CUT_SHORT] })),
  );
  assert.equal(model.ok, true);
  assert.ok(model.limitations.includes(r.LIMIT_CUT_SHORT));
});

test('a report with only catalogued objects is still an empty read', () => {
  const model = buildPreview(manifest, r.answer(r.report({ catalogued_objects: [{ reason: 'x' }] })));
  assert.equal(model.ok, false);
});

// The engine's real answers, made in this run, for what it cannot read: the explanation
// names the cause, and the reassurance says only what the run found. An export that fails
// the same way says the same.
describe('every failure the engine names is explained truly', { skip: engineMissing() }, () => {
  const expected = {
    unreadable: [WHY_PERMISSION, READ_ONLY],
    folder: [WHY_FOLDER, READ_ONLY],
    pipe: [WHY_NOT_A_FILE, READ_ONLY],
    device: [WHY_NOT_A_FILE, READ_ONLY],
    growing: [WHY_CHANGED, CHANGED],
    // Its digests, of the size it had when opened, agree; the engine still saw it change.
    'yields-more': [WHY_CHANGED, CHANGED],
    'no-room': [WHY_NO_ROOM, UNCHANGED],
    'copy-too-large': [WHY_NO_ROOM, UNCHANGED],
    'no-temp-folder': [WHY_NO_WORKSPACE, UNCHANGED],
    'too-small': [WHY_GENERIC, UNCHANGED],
    'not-onenote': [WHY_RENAMED, UNCHANGED],
  };
  const scans = engineMissing() ? null : failureAnswers();
  const exports = engineMissing() ? null : failureAnswers({ phase: 'export' });
  for (const [name, [why, reassurance]] of Object.entries(expected)) {
    test(name, { skip: scans?.skipped[name] ?? false }, () => {
      const scan = scans.answers[name];
      assert.notEqual(scan.exitCode, 0, name);
      assert.deepEqual(buildPreview(manifest, scan).friendlyError, { title: TITLE, why, ...reassurance });
      const exported = exports.answers[name];
      assert.notEqual(exported.exitCode, 0, name);
      assert.deepEqual(exportFailure(exported, { input: exported.input, folder: exported.exportDir }), { title: TITLE, why, ...reassurance, again: 'Try a different file' });
    });
  }
  // A section read whole whose report finds no room: the preview says the file was read and
  // why nothing can be shown. The export into that full folder has nothing of it there.
  test('report-no-room', { skip: scans?.skipped['report-no-room'] ?? false }, () => {
    const scan = scans.answers['report-no-room'];
    assert.equal(scan.exitCode, 0);
    assert.deepEqual(buildPreview(manifest, scan).friendlyError, { title: TITLE, why: WHY_NOT_KEPT_NO_ROOM, ...UNCHANGED });
    const exported = exports.answers['report-no-room'];
    assert.equal(exported.exitCode, 4);
    assert.equal(exported.written.files, 0);
    assert.deepEqual(exportFailure(exported, { input: exported.input, folder: exported.exportDir }), {
      title: "Sorry — the export couldn't be written.",
      why: `There's no room left on that disk, so none of it could be written — there's nothing of this export in \uFDD0${exported.exportDir}\uFDD1. Free up some space there, or choose a folder on another disk, then export again.`,
      ...UNCHANGED,
      again: 'Start over',
    });
  });
});
