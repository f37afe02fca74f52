import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildPreview,
  classifyReadError,
  fileNameOf,
  formatBytes,
  integrityLine,
  joinPath,
  limitationTopic,
  sizeCell,
} from '../../src/adapter.js';
import { manifest } from './manifest.js';
import * as r from './reports.js';

const WHY_RENAMED =
  "This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive.";
const WHY_TOC =
  'This is a notebook table-of-contents file (.onetoc2). It lists your sections but holds none of your notes — open the .one section files themselves.';
const WHY_GENERIC =
  "The file didn't read the way a OneNote section normally does, so rather than guess at your notes, the scan stopped.";
const WHY_PASSWORD =
  "This section's notes are password-protected. Pagefold never decrypts anything, so it left them locked — and your original untouched.";
const PASSWORD_NOTE = 'Password-protected content is flagged and left alone — nothing is ever decrypted.';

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

test('integrity line', () => {
  const digest = 'abcdef0123456789'.repeat(4);
  const other = '9876543210fedcba'.repeat(4);
  const record = (fields) => ({ integrity: { algorithm: 'SHA-256', before: digest, after: digest, verified: true, ...fields } });
  assert.equal(
    integrityLine(record({})),
    'Your original is untouched — checksum verified (SHA-256 abcdef012345… identical before and after the scan).',
  );
  assert.equal(
    integrityLine(record({ after: other, verified: false })),
    "Heads-up: the file's checksum changed during the scan (before abcdef012345…, after 9876543210fe…). Please tell us — this should never happen.",
  );
  assert.equal(integrityLine(record({ before: '', after: '', verified: false, skipped: 'Input is a folder — per-file checks are done by the tool itself.' })), null);
  assert.equal(integrityLine({ integrity: null }), null);
});

test('one page, one character, one attachment: singular words throughout', () => {
  const model = buildPreview(
    manifest,
    r.answer(r.report({ pages: [r.page(1, 'Only', 'x')], recovered_char_count: 1, attachments: [r.picture(1)] })),
  );
  assert.equal(model.ok, true);
  assert.equal(model.headline, 'Read “Work.one”: 1 page, 1 character of note text, 1 attachment.');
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
  assert.equal(model.headline, 'Read “Big.one”: 13 pages, 500 characters of note text, 3 attachments.');
  assert.equal(model.sections[0].items[4], '3 embedded files recovered (1 image, 2 other)');
  assert.equal(
    model.sections[0].items.at(-1),
    'Some content in this section is password-protected. It is flagged and left alone — this tool never decrypts anything.',
  );

  const [, pageTable, fileTable, seen] = model.sections;
  assert.equal(pageTable.rows.length, 12);
  assert.deepEqual(pageTable.rows[0], ['1', '(untitled page)', `${'é'.repeat(79)}😀`]);
  assert.deepEqual(pageTable.rows[11], ['12', 'Page 12', 'First line 12']);
  assert.equal(pageTable.note, 'Showing the first 12 of 13 pages — all of them are written out when you export.');
  assert.deepEqual(fileTable.rows, [
    ['attachment-001-preview.png', 'PNG', '1 KB preview · 5 KB original'],
    ['attachment-002.docx', 'ZIP/Office', '3 KB (not written this run)'],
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
    ['report without page_count', r.answer('{"pages": []}', { stdout: '.onetoc2' }), WHY_TOC],
    ['empty table of contents', r.answer(r.report({ parser_status: r.STATUS_TOC, file_kind: '.onetoc2 table of contents' })), WHY_TOC],
    ['empty section', r.answer(r.report({})), WHY_GENERIC],
    ['empty section without a status', r.answer(r.report({ parser_status: '' }), { stderr: 'unrecognised header' }), WHY_RENAMED],
    ['only password-protected notes', r.answer(r.report({ has_password_protected_content: true, limitations: [...r.LIMITS_STORE, r.LIMIT_PASSWORD] })), WHY_PASSWORD],
    ['cut short', r.answer(r.report({ limitations: [...r.LIMITS_STORE, r.LIMIT_CUT_SHORT] })), `${WHY_RENAMED} ${r.LIMIT_CUT_SHORT}`],
    ['cut short, worded otherwise after the counts', r.answer(r.report({ limitations: ['File CUT SHORT: it holds 9 bytes of 4096.'] })), `${WHY_RENAMED} File CUT SHORT: it holds 9 bytes of 4096.`],
    ['cut short and password-protected', r.answer(r.report({ has_password_protected_content: true, limitations: [r.LIMIT_CUT_SHORT] })), WHY_PASSWORD],
    // Without its byte counts a sentence about an ending is not the engine's diagnosis.
    ['a limitation that only mentions an ending', r.answer(r.report({ limitations: ['Lists are cut short to 12 rows.'] })), WHY_GENERIC],
  ];
  for (const [name, value, why] of cases) {
    const model = buildPreview(manifest, value);
    assert.equal(model.ok, false, name);
    assert.deepEqual(
      model.friendlyError,
      {
        title: "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.",
        why,
        reassurance: 'Your original file is exactly as it was — nothing has been changed.',
      },
      name,
    );
    assert.deepEqual(model.integrity, [], name);
  }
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
