// What the done screen and the failure screens say, for every kind of answer: the checksums
// (held against the preview's too), the exit code, what the run put in place, and the
// backend's refusals. Each expected sentence is written out from the answer's own facts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { doneScreen, exportFailure, firstDigest, rejectionFailure } from '../../src/outcome.js';
import { richText } from '../../src/html.js';
import * as r from './reports.js';

const INPUT = '/home/ann/Notes/Work.one';
const FOLDER = '/home/ann/Recovered';
const A = 'a1'.repeat(32);
const B = 'b2'.repeat(32);
const C = 'c3'.repeat(32);
const SKIPPED = 'Input is a folder — per-file checks are done by the tool itself.';
// Words that say the original is as it was.
const UNTOUCHED = /untouched|exactly as it was|nothing has been changed|has not been touched/i;
const shown = (value) => richText(value);
const bdi = (value) => `<bdi>${value}</bdi>`;

// The preview took A. Each record is the export's; "replaced" is another file at that path.
const RECORDS = {
  verified: { algorithm: 'SHA-256', before: A, after: A, verified: true },
  changed: { algorithm: 'SHA-256', before: A, after: B, verified: false },
  unchecked: { algorithm: 'SHA-256', before: A, after: '', verified: false },
  skipped: { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: SKIPPED },
  replaced: { algorithm: 'SHA-256', before: B, after: B, verified: true },
  'replaced, then changed': { algorithm: 'SHA-256', before: B, after: C, verified: false },
};

const exported = (integrity, fields = {}) => ({
  ...r.answer(r.report({ source_path: INPUT, pages: [r.page(1, 'A'), r.page(2, 'B'), r.page(3, 'C')] })),
  exportDir: FOLDER,
  stdout: `Wrote HTML notebook to: ${FOLDER}\nWrote plain-text notes to: ${FOLDER}/recovered-notes.txt\n`,
  integrity,
  written: { files: 5, notebook: `${FOLDER}/index.html`, text: `${FOLDER}/recovered-notes.txt` },
  ...fields,
});
const withoutText = (integrity) =>
  exported(integrity, {
    stdout: `Wrote HTML notebook to: ${FOLDER}\nCould not write text: No space left on device\n`,
    written: { files: 4, notebook: `${FOLDER}/index.html`, text: null },
  });

describe('the done screen', () => {
  const SINCE = {
    text: "This isn't the file the preview showed: its checksum when the export began differs from the one taken for the preview. Something other than Pagefold changed or replaced it in between — Pagefold only ever reads your original. What was exported is the file as it is now, as counted below; preview it again to see what's in it.",
    digests: [
      ['SHA-256 at the preview', A],
      ['SHA-256 when the export began', B],
    ],
  };
  const changed = (before, after) => ({
    text: 'Something other than Pagefold changed the file during the export — Pagefold only ever reads your original and never writes to it. If another program (OneNote or a sync app, say) was still saving it, export it again once it has finished.',
    digests: [
      ['SHA-256 before the export', before],
      ['SHA-256 after the export', after],
    ],
  });
  const UNCHECKED = {
    text: "It never writes to your files. This time I couldn't compare the file's checksum before and after the export, so I can't vouch for what other programs did to it.",
    digests: [],
  };
  const NO_TEXT = { text: "The notebook and its files were written, but not the plain-text copy of your notes: there's no room left on that disk.", digests: [] };
  const headings = {
    untouched: 'Exported — and your original is still untouched',
    readOnly: 'Exported — Pagefold only read your original',
    changed: 'Exported — but your original changed while I was reading it',
    since: 'Exported — but the file changed after the preview',
    noText: 'Exported — but without the plain-text copy of your notes',
  };
  // record: [tone, heading, notes] with the notes written, then without the notes file.
  const cases = {
    verified: [
      ['ok', headings.untouched, []],
      ['warn', headings.noText, [NO_TEXT, { text: 'Your original is untouched — checksum verified, identical before and after the export.', digests: [] }]],
    ],
    changed: [
      ['warn', headings.changed, [changed(A, B)]],
      ['warn', headings.changed, [changed(A, B), NO_TEXT]],
    ],
    unchecked: [
      ['ok', headings.readOnly, [UNCHECKED]],
      ['warn', headings.noText, [NO_TEXT, { ...UNCHECKED, text: `Pagefold only read your original. ${UNCHECKED.text}` }]],
    ],
    skipped: [
      ['ok', headings.readOnly, [UNCHECKED]],
      ['warn', headings.noText, [NO_TEXT, { ...UNCHECKED, text: `Pagefold only read your original. ${UNCHECKED.text}` }]],
    ],
    replaced: [
      ['warn', headings.since, [SINCE]],
      ['warn', headings.since, [SINCE, NO_TEXT]],
    ],
    // Changing while it was read is the graver: it leads, and its first digest is not repeated.
    'replaced, then changed': [
      ['warn', headings.changed, [changed(B, C), { ...SINCE, digests: [SINCE.digests[0]] }]],
      ['warn', headings.changed, [changed(B, C), { ...SINCE, digests: [SINCE.digests[0]] }, NO_TEXT]],
    ],
  };
  for (const [name, [whole, noText]] of Object.entries(cases)) {
    test(name, () => {
      for (const [answer, [tone, heading, notes]] of [
        [exported(RECORDS[name]), whole],
        [withoutText(RECORDS[name]), noText],
      ]) {
        const done = doneScreen(answer, { previewDigest: A, input: INPUT, folder: FOLDER });
        assert.deepEqual({ tone: done.tone, heading: done.heading, notes: done.notes }, { tone, heading, notes });
        if (name !== 'verified') assert.doesNotMatch(heading + notes.map((note) => note.text).join(' '), UNTOUCHED);
      }
    });
  }

  test('without a preview digest, or with the same one, nothing is said of a change since', () => {
    for (const previewDigest of [null, '', A]) {
      assert.equal(doneScreen(exported(RECORDS.verified), { previewDigest }).heading, headings.untouched);
    }
    // Its first digest taken, the second not: still held against the preview.
    assert.equal(doneScreen(exported({ ...RECORDS.unchecked, before: B }), { previewDigest: A }).heading, headings.since);
  });

  test('the notes file missing without a line that says why', () => {
    const answer = exported(RECORDS.verified, { written: { files: 4, notebook: `${FOLDER}/index.html`, text: null } });
    assert.deepEqual(doneScreen(answer).notes[0].text, 'The notebook and its files were written, but not the plain-text copy of your notes.');
    // An older answer without the record: the engine's line alone.
    const older = { ...withoutText(RECORDS.verified), written: undefined };
    assert.equal(doneScreen(older).heading, headings.noText);
  });

  test('what was written comes from the export, and the notebook it wrote is named', () => {
    const attachments = [r.picture(1), r.picture(2)];
    const cases = [
      [
        'a numbered notebook beside an earlier one',
        exported(RECORDS.verified, { written: { files: 7, notebook: `${FOLDER}/index (2).html`, text: `${FOLDER}/recovered-notes (2).txt` } }),
        `Exported from “${bdi('Work.one')}”: 3 pages and 0 attachments — 7 files written.`,
        `Your notebook is “${bdi('index (2).html')}”: “index.html” was already in that folder, so this export's notebook was given a numbered name beside it — nothing was replaced.`,
      ],
      [
        'singular counts',
        exported(RECORDS.verified, {
          reportJson: JSON.stringify(r.report({ source_path: '/x/Ünï.one', pages: [r.page(1, 'A')], attachments: [attachments[0]] })),
          written: { files: 1, notebook: '/x/out/index.html', text: null },
        }),
        `Exported from “${bdi('Ünï.one')}”: 1 page and 1 attachment — 1 file written.`,
        `Your notebook is “${bdi('index.html')}” — it opens in any browser.`,
      ],
      [
        'an older answer without the record',
        exported(RECORDS.verified, { reportJson: JSON.stringify(r.report({ source_path: '', pages: [r.page(1, 'A')], attachments })), written: undefined }),
        `Exported from “${bdi('Work.one')}”: 1 page and 2 attachments.`,
        null,
      ],
      ['no report', exported(RECORDS.verified, { reportJson: '' }), '5 files written.', `Your notebook is “${bdi('index.html')}” — it opens in any browser.`],
      ['neither', exported(RECORDS.verified, { reportJson: 'not json', written: null }), null, null],
    ];
    for (const [name, answer, summary, notebook] of cases) {
      const done = doneScreen(answer, { input: INPUT, folder: FOLDER });
      assert.equal(done.summary === null ? null : shown(done.summary), summary, name);
      assert.equal(done.notebook === null ? null : shown(done.notebook.text), notebook, name);
      if (notebook !== null) assert.equal(done.notebook.path, answer.written.notebook, name);
    }
  });

  test("the preview's first digest, when it took one", () => {
    assert.equal(firstDigest(r.answer('', { integrity: RECORDS.verified })), A);
    assert.equal(firstDigest(r.answer('', { integrity: RECORDS.unchecked })), A);
    assert.equal(firstDigest(r.answer('', { integrity: RECORDS.skipped })), null);
    assert.equal(firstDigest(r.answer('', { integrity: null })), null);
  });
});

describe('an export that failed', () => {
  const SAME = 'Your original file is exactly as it was — nothing has been changed.';
  const READ_ONLY = 'Pagefold only ever reads your original — it never writes to it.';
  const CHANGED = "Pagefold didn't change it — it only ever reads your original. Something else was changing the file while I read it.";
  const SINCE = "Pagefold didn't change it — it only ever reads your original. But this isn't the file the preview showed: something else changed it after the preview.";
  // What may be said of the original under each record.
  const REASSURANCE = {
    verified: [SAME, 'ok'],
    changed: [CHANGED, 'warn'],
    unchecked: [READ_ONLY, 'ok'],
    skipped: [READ_ONLY, 'ok'],
    replaced: [SINCE, 'warn'],
    'replaced, then changed': [CHANGED, 'warn'],
  };
  const nothing = (desc) => `The export could not be written (${desc}), so there is nothing in that folder yet. Your original is exactly as it was.\n`;
  const partly = (desc, n) =>
    `The export could not be written (${desc}), so it stopped part-way: ${n} file(s) of it are in ${FOLDER}, and the rest were not written. Your original is exactly as it was.\n`;
  const failed = (integrity, stderr, written, stdout = '') => ({ ...r.answer(''), exitCode: 4, stderr, stdout, integrity, written });
  const PART = 'Sorry — the export stopped part-way.';
  const NONE = "Sorry — the export couldn't be written.";
  const GENERIC = "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
  const where = bdi(FOLDER);

  // answer (given the record), title, what it says, whether it offers the folder
  const cases = [
    [
      'nothing written: no room',
      (i) => failed(i, nothing('No space left on device'), { files: 0, notebook: null, text: null }),
      NONE,
      `There's no room left on that disk, so none of it could be written — there's nothing of this export in ${where}. Free up some space there, or choose a folder on another disk, then export again.`,
      false,
    ],
    [
      '506 files written: no permission',
      (i) => failed(i, partly('Permission denied', 506), { files: 506, notebook: `${FOLDER}/index.html`, text: null }),
      PART,
      `Your account isn't allowed to write in that folder, so it stopped part-way: 506 files of it are in ${where}, and the rest were not written. Choose a folder you can write to (a new one in your home folder is perfect), then export again.`,
      true,
    ],
    [
      'a file larger than the disk allows',
      (i) => failed(i, partly('File too large', 3), { files: 3, notebook: `${FOLDER}/index.html`, text: null }),
      PART,
      `That disk can't hold a file as large as one of these, so it stopped part-way: 3 files of it are in ${where}, and the rest were not written. Choose a folder on another disk, then export again.`,
      true,
    ],
    [
      'one file written: a read-only disk',
      (i) => failed(i, partly('Read-only file system', 1), { files: 1, notebook: null, text: null }),
      PART,
      `That folder is on a disk that can only be read, not written to, so it stopped part-way: 1 file of it is in ${where}, and the rest were not written. Choose a folder on a disk you can write to, then export again.`,
      true,
    ],
    [
      'the folder removed, the notes written into it again',
      (i) =>
        failed(i, partly('No such file or directory', 81), { files: 81, notebook: null, text: `${FOLDER}/recovered-notes.txt` }, 'Could not write HTML export: No such file or directory\n'),
      PART,
      `The folder was moved or deleted while I was writing into it, so it stopped part-way: 81 files of it are in ${where}, and the rest were not written. Among them is the plain-text copy of all your notes, “${bdi('recovered-notes.txt')}”. Choose a folder that is there (a new one is perfect), then export again.`,
      true,
    ],
    [
      'the folder removed, only the notes written into it again',
      (i) =>
        failed(i, partly('No such file or directory', 1), { files: 1, notebook: null, text: `${FOLDER}/recovered-notes.txt` }, 'Could not write HTML export: No such file or directory\n'),
      PART,
      `The folder was moved or deleted while I was writing into it, so it stopped part-way: 1 file of it is in ${where}, and the rest were not written. It is the plain-text copy of all your notes, “${bdi('recovered-notes.txt')}”. Choose a folder that is there (a new one is perfect), then export again.`,
      true,
    ],
    [
      'an older answer: the count from the engine',
      (i) => failed(i, partly('No space left on device', 12), undefined),
      PART,
      `There's no room left on that disk, so it stopped part-way: 12 files of it are in ${where}, and the rest were not written. Free up some space there, or choose a folder on another disk, then export again.`,
      true,
    ],
    [
      'an older answer: nothing, in the engine\'s words',
      (i) => failed(i, nothing('Disk quota exceeded'), undefined),
      NONE,
      `There's no room left on that disk, so none of it could be written — there's nothing of this export in ${where}. Free up some space there, or choose a folder on another disk, then export again.`,
      false,
    ],
    [
      'no count anywhere',
      (i) => failed(i, '', undefined, 'Could not write HTML export: Input/output error\n'),
      PART,
      `The system said “Input/output error”, so it stopped part-way: some of it may be in ${where}; the rest was not written. Check the folder, or choose another one, then export again.`,
      true,
    ],
    [
      'the engine found no file',
      (i) => ({ ...r.answer(''), exitCode: 2, stdout: `OneNote .one Notebook Quarve\n=====\n\nI couldn't find a file at: ${INPUT}\n`, integrity: i }),
      "Sorry — I can't find that file.",
      `There's no file at ${bdi(INPUT)} any more — it was moved, renamed or deleted after the preview, so nothing was exported. Find your section (or a copy of it), then choose it again.`,
      false,
    ],
    [
      'the export wrote nothing: the app\'s own failure',
      (i) => ({
        ...r.answer(''),
        exitCode: 1,
        stderr: 'The export finished but wrote no files, so there is nothing in that folder yet — I would rather tell you that than show you a tick. Your original is exactly as it was. Please send us this file and we will find out why.\n',
        integrity: i,
      }),
      GENERIC,
      'The export finished but wrote no files, so there is nothing in that folder yet — I would rather tell you that than show you a tick.%UNTOUCHED Please send us this file and we will find out why.',
      false,
    ],
    [
      'an abnormal end',
      (i) => ({ ...r.answer(''), exitCode: 101, stderr: 'That file defeated the recovery engine. Your original has not been touched. Please send it to help@example.org and we will look at it.', integrity: i }),
      GENERIC,
      'That file defeated the recovery engine.%UNTOUCHED Please send it to help@example.org and we will look at it.',
      false,
    ],
  ];
  for (const [name, make, title, why, reveal] of cases) {
    test(name, () => {
      for (const [record, integrity] of Object.entries(RECORDS)) {
        const answer = make(integrity);
        const failure = exportFailure(answer, { input: INPUT, folder: FOLDER, previewDigest: A });
        const [reassurance, tone] = name === 'the engine found no file' ? ['Pagefold never moves or deletes your files — it only ever reads them.', 'ok'] : REASSURANCE[record];
        // The engine's own word about the original stays only where the checksums vouch for it.
        const engineWord = { 'an abnormal end': ' Your original has not been touched.' }[name] ?? ' Your original is exactly as it was.';
        const expected = why.replace('%UNTOUCHED', record === 'verified' ? engineWord : '');
        assert.equal(failure.title, title, record);
        assert.equal(shown(failure.why), expected, record);
        assert.deepEqual([failure.reassurance, failure.reassuranceTone], [reassurance, tone], record);
        assert.equal(failure.reveal, reveal ? FOLDER : undefined, record);
        assert.equal(failure.again, 'Start over', record);
        if (record !== 'verified') assert.doesNotMatch(`${failure.title} ${failure.why} ${failure.reassurance}`.replace(GENERIC, ''), UNTOUCHED, record);
      }
    });
  }
});

describe('a run the backend refused', () => {
  const READ_ONLY = ['Pagefold only ever reads your original — it never writes to it.', 'ok'];
  const GONE = ['Pagefold never moves or deletes your files — it only ever reads them.', 'ok'];
  const GENERIC = "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.";
  const BUSY = 'A scan or export is already running — please wait for it to finish.';
  const folder = bdi(FOLDER);
  // run, the backend's message, title, what it says, reassurance
  const cases = [
    [
      'scan',
      `The chosen item no longer exists: ${INPUT}`,
      "Sorry — I can't find that file.",
      `There's no file at ${bdi(INPUT)} — it may have been moved, renamed or deleted since you chose it, or it's a link to a file that has gone. Nothing was read. Find your section (or a copy of it), then choose it again.`,
      GONE,
    ],
    [
      'export',
      `The chosen item no longer exists: ${INPUT}`,
      "Sorry — I can't find that file.",
      `There's no file at ${bdi(INPUT)} any more — it was moved, renamed or deleted after the preview, so nothing was exported. Find your section (or a copy of it), then choose it again.`,
      GONE,
    ],
    [
      'scan',
      'Could not prepare the working folder: No space left on device',
      "Sorry — the scan couldn't start.",
      "I couldn't prepare my working folder, where I keep what a scan finds: there's no room left on the disk it's on. So the scan didn't start — that says nothing about your file. Free up some space, then try again.",
      READ_ONLY,
    ],
    [
      'scan',
      'Could not prepare the preview folder: Permission denied',
      "Sorry — the scan couldn't start.",
      "I couldn't prepare my working folder, where I keep what a scan finds: your account isn't allowed to write there. So the scan didn't start — that says nothing about your file. Check that you can write to your own files (the working folder is among them), then try again.",
      READ_ONLY,
    ],
    [
      'export',
      'Could not prepare the working folder: Read-only file system',
      "Sorry — the export couldn't start.",
      "I couldn't prepare my working folder, where I keep what an export finds: the disk it's on can only be read, not written to. So the export didn't start — that says nothing about your file. Check that your own files are on a disk you can write to, then try again.",
      READ_ONLY,
    ],
    [
      'export',
      'Could not create the export folder: Permission denied',
      "Sorry — the export couldn't start.",
      `I couldn't create the folder ${folder}: your account isn't allowed to write in that folder. So the export didn't start, and nothing of it was written. Choose a folder you can write to (a new one in your home folder is perfect), then export again.`,
      READ_ONLY,
    ],
    [
      'export',
      'Could not create the export folder: No such file or directory',
      "Sorry — the export couldn't start.",
      `I couldn't create the folder ${folder}: a folder on the way to it was moved or deleted. So the export didn't start, and nothing of it was written. Choose a folder that is there (a new one is perfect), then export again.`,
      READ_ONLY,
    ],
    [
      'export',
      'Could not create the export folder: No space left on device',
      "Sorry — the export couldn't start.",
      `I couldn't create the folder ${folder}: there's no room left on that disk. So the export didn't start, and nothing of it was written. Free up some space there, or choose a folder on another disk, then export again.`,
      READ_ONLY,
    ],
    // The app's own: the generic screen, with nothing said of the original's state.
    ['scan', BUSY, GENERIC, `In plain terms: the quarve tool couldn't start (${BUSY}).`, READ_ONLY],
    ['export', BUSY, GENERIC, `In plain terms: the export couldn't run (${BUSY}).`, READ_ONLY],
    ['scan', 'Could not prepare the working folder: Input/output error', GENERIC, "In plain terms: the quarve tool couldn't start (Could not prepare the working folder: Input/output error).", READ_ONLY],
    ['scan', 'Could not resolve a working folder: no home', GENERIC, "In plain terms: the quarve tool couldn't start (Could not resolve a working folder: no home).", READ_ONLY],
    [
      'export',
      `internal: unknown run phase "Export" for ${INPUT}`,
      GENERIC,
      `In plain terms: the export couldn't run (internal: unknown run phase &quot;Export&quot; for ${bdi(INPUT)}).`,
      READ_ONLY,
    ],
  ];
  for (const [run, message, title, why, [reassurance, tone]] of cases) {
    test(`${run}: ${message}`, () => {
      const failure = rejectionFailure(message, { run, input: INPUT, folder: run === 'export' ? FOLDER : null });
      assert.deepEqual({ ...failure, why: shown(failure.why) }, { title, why, reassurance, reassuranceTone: tone, again: 'Start over' });
      // No checksum was taken: nothing is said of the original's state.
      assert.doesNotMatch(`${failure.why} ${failure.reassurance}`, UNTOUCHED);
      if (title !== GENERIC) assert.doesNotMatch(failure.title, /on our side/);
    });
  }
});
