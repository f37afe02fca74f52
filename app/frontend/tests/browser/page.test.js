import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { answer, answerQuestions, calls, dialogCalls, dragEvent, listeningToDrops, questions, queueDialogs, servedPage, text } from './harness.js';
import * as r from '../unit/reports.js';

const DIST = process.env.PAGEFOLD_DIST ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? fileURLToPath(new URL('../../../../build/artifacts/', import.meta.url));
const INPUT = '/home/ann/Notes/Work & "Play" <2024>.one';
const BUSY = 'A scan or export is already running — please wait for it to finish.';
const EXPORT = '/home/ann/Recovered';
const OVERWRITE =
  "That folder already has something in it (for example “old.txt”). Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside the old one, such as “index (2).html”. Choose an empty folder — a brand-new one is perfect — or confirm you're happy to write into this one.";

const openServed = servedPage(DIST, ARTIFACTS);

async function desktopPage() {
  const opened = await openServed();
  return opened;
}

const pictures = (n) => Array.from({ length: n }, (_, i) => r.picture(i + 1));
const fullReport = () =>
  r.report({
    source_path: INPUT,
    pages: [r.page(1, 'Trip plans', 'Train at 9\nthen walk'), r.page(2, 'Birds', 'Dipper')],
    recovered_char_count: 120,
    attachments: [...pictures(9), { file_name: 'attachment-010.docx', kind: 'ZIP/Office', size: 3000, inline_image: false, written_as: 'not-written', written_bytes: 0 }],
    catalogued_objects: [{ index: 1, size: 10, status: 'present-not-extracted', reason: 'embedded object present but its format was not recognised by file signature — reported, not extracted (never guessed)' }],
  });
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160"><rect width="240" height="160" fill="#e8d3a3"/><circle cx="120" cy="80" r="48" fill="#7a3f9d"/></svg>';
const THUMB = { dataUrl: `data:image/svg+xml;base64,${Buffer.from(SVG).toString('base64')}`, width: 240, height: 160 };

async function choose(page, path = INPUT) {
  await queueDialogs(page, path);
  await page.click('#dropzone');
  await page.waitForSelector('#scan-btn:not([disabled])');
}

async function scanTo(page, reportValue, fields = {}) {
  await answer(page, 'run_quarve', { resolve: r.answer(reportValue, fields) });
  await answer(page, 'make_thumbnails', { thumbsFor: THUMB });
  await page.click('#scan-btn');
}

async function assertWorkingScreen(page, label) {
  assert.equal(await page.locator('main .step-label').textContent(), label);
  assert.equal(await page.locator('main h2').textContent(), '\u00a0 Reading your file…');
  assert.equal(await page.locator('main .hint').textContent(), `Looking inside ${INPUT}. Your original is only ever read — never changed.`);
  assert.equal(await page.locator('main button').count(), 0);
}

async function toPreview(page) {
  await choose(page);
  await scanTo(page, fullReport());
  await page.waitForSelector('.export-card');
}

describe('choose screen', () => {
  test('starts empty, with the scan button disabled, the brand tint and no development line', async () => {
    const { page, context, errors } = await desktopPage();
    assert.match(await page.title(), /^Pagefold/);
    assert.equal(await page.locator('#scan-btn').isDisabled(), true);
    assert.equal(await text(page, 'h2'), 'Choose your OneNote section file');
    assert.equal(await page.locator('.step-label').evaluate((e) => getComputedStyle(e).color), 'rgb(122, 63, 157)');
    assert.equal(await text(page, '.endorsement'), 'BY BRASSMOOR');
    assert.doesNotMatch(await text(page, 'footer'), /Development preview/);
    assert.equal(
      await page.locator('#dropzone').getAttribute('aria-label'),
      'Choose your OneNote section file — press Enter to browse, or drag a file here',
    );
    await page.screenshot({ path: `${ARTIFACTS}/choose.png`, fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the file dialog: filter, cancel, choice, Enter key', async () => {
    const { page, context } = await desktopPage();
    await page.click('#dropzone');
    await page.waitForFunction(() => window.__fake.dialogCalls.length === 1);
    assert.deepEqual((await dialogCalls(page))[0], {
      multiple: false,
      directory: false,
      filters: [{ name: 'Supported files', extensions: ['one', 'onetoc2'] }],
    });
    assert.equal(await page.locator('#scan-btn').isDisabled(), true);

    await queueDialogs(page, INPUT);
    await page.focus('#dropzone');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#scan-btn:not([disabled])');
    assert.equal(await text(page, '#dropzone .chosen'), INPUT);
    await context.close();
  });

  test('drops through the shell: choice note, refusals, cleared by the dialog', async () => {
    const { page, context } = await desktopPage();
    await listeningToDrops(page);
    await dragEvent(page, { type: 'enter', paths: ['/x/a.one'] });
    assert.equal(await page.locator('#dropzone.drag-over[aria-dropeffect="copy"]').count(), 1);
    await dragEvent(page, { type: 'leave' });
    assert.equal(await page.locator('#dropzone.drag-over').count(), 0);

    await dragEvent(page, { type: 'drop', paths: ['/x/photo.jpg', '/x/Notes.ONE', '/x/b.pdf'] });
    assert.equal(await text(page, '#dropzone .chosen'), '/x/Notes.ONE');
    assert.equal(
      await text(page, '#drop-msg .drop-msg.info'),
      'You dropped 3 files. Using “Notes.ONE”, the only .one or .onetoc2 file among them. Not used: “photo.jpg” and “b.pdf”.',
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dropzone');

    // Two sections: the first is used, the other named as not used, every name isolated.
    const sections = ['/x/First.one', '/x/Second.one', '/x/Third.onetoc2', '/x/a.txt', '/x/b.txt'];
    await dragEvent(page, { type: 'drop', paths: sections });
    assert.equal(await text(page, '#dropzone .chosen'), '/x/First.one');
    assert.equal(
      await text(page, '#drop-msg .drop-msg.info'),
      'You dropped 5 files. Using “First.one”, the first of the 3 .one or .onetoc2 files — Pagefold reads one at a time. Not used: “Second.one”, “Third.onetoc2”, “a.txt” and 1 more.',
    );
    assert.deepEqual(await page.locator('#drop-msg bdi').allTextContents(), ['First.one', 'Second.one', 'Third.onetoc2', 'a.txt']);

    await dragEvent(page, { type: 'drop', paths: ['/x/.one'] });
    assert.equal(
      await text(page, '#drop-msg .drop-msg.warn'),
      "“.one” doesn't have a file type this tool recognises. Pagefold reads .one or .onetoc2 files — drop one of those and it'll open straight away.",
    );
    assert.equal(await text(page, '#dropzone .chosen'), '/x/First.one', 'a refused drop keeps the chosen file');
    await dragEvent(page, { type: 'drop' });
    assert.equal(
      await text(page, '#drop-msg .drop-msg.warn'),
      'Nothing came through with that drop. Pagefold reads .one or .onetoc2 files — try dragging one over again.',
    );
    await choose(page);
    assert.equal(await page.locator('#drop-msg p').count(), 0);
    await context.close();
  });

  const dropOnZone = (page, names) =>
    page.evaluate((list) => {
      const data = new DataTransfer();
      for (const name of list) data.items.add(new File(['x'], name));
      const zone = document.getElementById('dropzone');
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
      const highlighted = zone.classList.contains('drag-over');
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      return highlighted;
    }, names);

  test("the zone's own page drop events", async () => {
    const { page, context } = await desktopPage();
    assert.equal(await dropOnZone(page, ['a.txt', 'b.pdf']), true);
    assert.match(await text(page, '#drop-msg .warn'), /^None of those 2 files are \.one or \.onetoc2 files\./);
    assert.equal(await page.locator('#dropzone.drag-over').count(), 0);
    await context.close();
  });

  test("several sections dropped on the zone's own page events, outside the shell", async () => {
    const { page, context } = await openServed({ desktop: false });
    await dropOnZone(page, ['Mine.one', 'Yours.one']);
    assert.equal(await text(page, '#dropzone .chosen'), 'Mine.one');
    assert.equal(
      await text(page, '#drop-msg .info'),
      'You dropped 2 files. Using “Mine.one”, the first of the 2 .one or .onetoc2 files — Pagefold reads one at a time. Not used: “Yours.one”.',
    );
    await context.close();
  });
});

describe('scan and preview', () => {
  test('the working screen, then the whole preview with the gallery', async () => {
    const { page, context, errors } = await desktopPage();
    await choose(page);
    await answer(page, 'run_quarve', { hold: true, resolve: r.answer(fullReport()) });
    await answer(page, 'make_thumbnails', { thumbsFor: THUMB });
    await page.click('#scan-btn');
    await page.waitForSelector('.spinner');
    await assertWorkingScreen(page, 'Step 2 · Look inside');
    assert.deepEqual(await calls(page, 'run_quarve'), [{ inputPath: INPUT, exportDir: null, phase: 'preview', overwriteConfirmed: false }]);
    await page.evaluate(() => window.__fake.release());
    await page.waitForSelector('.export-card');

    assert.match(await text(page, '.integrity-card h2'), /Your original is untouched — checksum verified \(SHA-256 0123456789ab… identical/);
    assert.equal(await text(page, '.integrity-card summary'), 'How we checked');
    assert.equal(await text(page, '.headline'), 'Read “Work & "Play" <2024>.one”: 2 pages, 120 characters of note text, 10 attachments.');
    assert.deepEqual(await page.locator('.tally .lbl').allInnerTexts(), ['pages', 'characters of text', 'attachments']);
    assert.equal(await page.locator('table').first().locator('tbody tr').count(), 2);
    assert.equal(await page.locator('table').nth(1).locator('tbody tr').count(), 10);
    assert.equal(await page.locator('.proof-thumb img').count(), 8);
    assert.equal(await page.locator('.proof-thumb img').first().getAttribute('alt'), 'Picture 1 of 9 recovered from your notes');
    assert.match(await text(page, '.proof-more'), /1/);
    const [thumbCall] = await calls(page, 'make_thumbnails');
    assert.equal(thumbCall.paths.length, 8);
    assert.equal(thumbCall.maxEdge, 240);
    assert.equal(await page.locator('section.card').nth(2).locator('h2').innerText(), "What this tool can't do yet");
    assert.equal(await page.locator('[id="reset-btn"]').count(), 2);
    await page.screenshot({ path: `${ARTIFACTS}/preview.png`, fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('both "Preview another file" buttons reset the page', async () => {
    const { page, context } = await desktopPage();
    for (const which of [0, 1]) {
      await toPreview(page);
      await page.locator('[id="reset-btn"]').nth(which).click();
      await page.waitForSelector('#dropzone .icon');
      assert.equal(await page.locator('#scan-btn').isDisabled(), true);
    }
    await context.close();
  });

  test('hostile report strings are shown literally and never run', async () => {
    const { page, context, errors } = await desktopPage();
    const attack = `<img src=x onerror="window.__pwned=1"></script><script>window.__pwned=2</script>&amp;"'`;
    await choose(page, `/tmp/${attack}.one`);
    await scanTo(
      page,
      r.report({
        source_path: `/tmp/${attack}.one`,
        parser_status: attack,
        file_kind: attack,
        pages: [r.page(1, attack, attack)],
        recovered_char_count: 5,
        attachments: [{ ...r.picture(1), file_name: `${attack}.png`, kind: attack }],
        catalogued_objects: [{ reason: attack }],
        limitations: [attack],
      }),
    );
    await page.waitForSelector('.export-card');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('main img:not(.proof-thumb img), main script').count(), 0);
    assert.equal(await page.locator('td').nth(1).innerText(), attack);
    assert.equal(await page.locator('.preview-section li').first().innerText(), `Recognised as: ${attack}`);
    // The file name is what follows the last slash, here the one inside "</script>".
    assert.equal(await text(page, '.headline'), `Read “script>&amp;"'.one”: 1 page, 5 characters of note text, 1 attachment.`);
    // The picture's name reaches the gallery's alternative text only as text.
    assert.equal(await page.locator('.proof-thumb').count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a preview without integrity lines or limitations shows neither card; one line has no details', async () => {
    const { page, context } = await desktopPage();
    await choose(page);
    const skipped = { integrity: { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: 'Input is a folder — per-file checks are done by the tool itself.' } };
    await scanTo(page, r.report({ pages: [r.page(1, 'A')], recovered_char_count: 1, limitations: [] }), skipped);
    await page.waitForSelector('.export-card');
    assert.equal(await page.locator('.integrity-card details').count(), 0);
    assert.equal(await page.locator('.integrity-card h2').textContent(), `✓ ${r.STATUS_STORE}`);
    // The manifest's password sentence is the only limitation left.
    assert.equal(await page.locator('section.card', { hasText: "can't do yet" }).locator('li').count(), 1);
    await page.click('[id="reset-btn"]');

    await choose(page);
    await scanTo(page, r.report({ parser_status: '', pages: [r.page(1, 'A')], recovered_char_count: 1, limitations: [r.LIMIT_PASSWORD] }), skipped);
    await page.waitForSelector('.export-card');
    assert.equal(await page.locator('.integrity-card').count(), 0);
    assert.equal(await page.locator('section.card', { hasText: "can't do yet" }).count(), 1);
    await context.close();
  });

  test('a long list of files is laid out right after the first frame, every row of it', async () => {
    const { page, context } = await desktopPage();
    await choose(page);
    const many = Array.from({ length: 150 }, (_, i) => ({ file_name: `attachment-${i + 1}.pdf`, kind: 'PDF', size: 10, written_as: 'not-written' }));
    await scanTo(page, r.report({ pages: [r.page(1, 'A')], recovered_char_count: 1, attachments: many }));
    await page.waitForSelector('.export-card');
    await page.waitForFunction(() => document.querySelectorAll('.preview-section.later').length === 0);
    const last = page.locator('.preview-section table').nth(1).locator('tbody tr').last();
    await last.scrollIntoViewIfNeeded();
    assert.equal(await last.innerText(), 'attachment-150.pdf\tPDF\t10 bytes (not written this run)');
    assert.equal(await page.locator('.preview-section table').nth(1).locator('tbody tr').count(), 150);
    await context.close();
  });

  test('a preview whose thumbnails are refused has no gallery', async () => {
    const { page, context } = await desktopPage();
    await choose(page);
    await answer(page, 'run_quarve', { resolve: r.answer(fullReport()) });
    await answer(page, 'make_thumbnails', { reject: 'Could not resolve the app folder: gone' });
    await page.click('#scan-btn');
    await page.waitForSelector('.export-card');
    assert.equal(await page.locator('.proof-block').count(), 0);
    await context.close();
  });
});

describe('errors', () => {
  test('an unreadable file gives the friendly error; a refused scan the generic one', async () => {
    const { page, context } = await desktopPage();
    await choose(page);
    await scanTo(page, '', { stdout: 'Technical detail: unrecognised OneNote file-type GUID in the header' });
    await page.waitForSelector('.friendly-error');
    assert.equal(await text(page, '.friendly-error h2'), "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.");
    assert.match(await page.locator('.friendly-error p').first().innerText(), /renamed, truncated/);
    assert.equal(await text(page, '#reset-btn'), 'Try a different file');
    await page.screenshot({ path: `${ARTIFACTS}/error.png`, fullPage: true });
    await page.click('#reset-btn');

    await choose(page);
    await answer(page, 'run_quarve', { reject: 'Could not resolve a working folder: no home folder' });
    await page.click('#scan-btn');
    await page.waitForSelector('.friendly-error');
    assert.equal(await text(page, '.friendly-error h2'), "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.");
    assert.equal(
      await page.locator('.friendly-error p').first().innerText(),
      "In plain terms: the quarve tool couldn't start (Could not resolve a working folder: no home folder).",
    );
    assert.equal(await text(page, '.friendly-error p strong'), 'Pagefold only ever reads your original — it never writes to it.');
    assert.equal(await text(page, '#reset-btn'), 'Start over');
    await page.click('#reset-btn');

    // The backend's own one-run-at-a-time refusal, should the page ever get it.
    await choose(page);
    await answer(page, 'run_quarve', { reject: BUSY });
    await page.click('#scan-btn');
    await page.waitForSelector('.friendly-error');
    assert.equal(await page.locator('.friendly-error p').first().innerText(), `In plain terms: the quarve tool couldn't start (${BUSY}).`);
    await context.close();
  });
});

describe('export', () => {
  test('into an empty folder: the exporting screen, done, and showing the folder', async () => {
    const { page, context, errors } = await desktopPage();
    await toPreview(page);
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { hold: true, resolve: { ...r.answer(''), exportDir: '/elsewhere' } });
    await page.click('#export-btn');
    await page.waitForSelector('.spinner');
    await assertWorkingScreen(page, 'Step 4 · Exporting');
    await page.evaluate(() => window.__fake.release());
    await page.waitForSelector('.done-banner');
    assert.equal((await dialogCalls(page)).at(-1).directory, true);
    assert.equal(await text(page, '.done-banner'), '✓ Exported — and your original is still untouched');
    assert.equal(await text(page, 'main strong'), EXPORT);
    await page.screenshot({ path: `${ARTIFACTS}/done.png`, fullPage: true });
    await answer(page, 'reveal_in_folder', { resolve: null });
    await page.click('#reveal-btn');
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'reveal_in_folder'));
    assert.deepEqual(await calls(page, 'reveal_in_folder'), [{ path: EXPORT }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a folder with something in it: the question comes over the painted preview; OK repeats the call confirmed', async () => {
    const { page, context, errors } = await desktopPage();
    await toPreview(page);
    await answerQuestions(page, true);
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { reject: OVERWRITE }, { resolve: r.answer('') });
    await page.click('#export-btn');
    await page.waitForSelector('.done-banner');
    const [question, ...more] = await questions(page);
    assert.deepEqual(more, []);
    // No title of the page's own: the shell names the box after the window.
    assert.deepEqual(question.args, { message: `${OVERWRITE}\n\nSave into this folder anyway?`, buttons: 'OkCancel' });
    assert.equal(question.preview, true);
    assert.equal(question.working, false);
    assert.ok(question.framesSincePreview >= 2, `asked ${question.framesSincePreview} frames after the preview came up`);
    const runs = (await calls(page, 'run_quarve')).slice(1);
    assert.deepEqual(runs, [
      { inputPath: INPUT, exportDir: EXPORT, phase: 'export', overwriteConfirmed: false },
      { inputPath: INPUT, exportDir: EXPORT, phase: 'export', overwriteConfirmed: true },
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Cancel opens the folder dialog again; the new folder is asked about again; cancelling leaves the preview', async () => {
    const { page, context } = await desktopPage();
    await toPreview(page);
    await queueDialogs(page, EXPORT, '/home/ann/Other');
    await answer(page, 'run_quarve', { reject: OVERWRITE });
    await page.click('#export-btn');
    await page.waitForFunction(() => window.__fake.dialogCalls.length === 4);
    await page.waitForSelector('.export-card');
    assert.equal((await questions(page)).length, 2);
    const runs = (await calls(page, 'run_quarve')).slice(1);
    assert.deepEqual(
      runs.map((run) => [run.exportDir, run.overwriteConfirmed]),
      [
        [EXPORT, false],
        ['/home/ann/Other', false],
      ],
    );
    assert.equal(await page.locator('.done-banner, .friendly-error').count(), 0);
    await context.close();
  });

  test('the done screen shows the folder chosen in the confirmation flow', async () => {
    const { page, context } = await desktopPage();
    await toPreview(page);
    await answerQuestions(page, false);
    await queueDialogs(page, EXPORT, '/home/ann/Fresh');
    await answer(page, 'run_quarve', { reject: OVERWRITE }, { resolve: r.answer('') });
    await page.click('#export-btn');
    await page.waitForSelector('.done-banner');
    assert.equal(await text(page, 'main strong'), '/home/ann/Fresh');
    await context.close();
  });

  test("the app's own failures end on the generic error screen", async () => {
    const cases = [
      [{ resolve: { ...r.answer(''), exitCode: 4, stderr: '\nI couldn\'t write the HTML notebook\n' } }, "I couldn't write the HTML notebook"],
      [{ resolve: { ...r.answer(''), exitCode: 1, stdout: 'OneNote .one Notebook Quarve\n=====\n\n' } }, "The export run didn't finish cleanly."],
      [{ reject: BUSY }, `In plain terms: the export couldn't run (${BUSY}).`],
    ];
    const { page, context } = await desktopPage();
    for (const [outcome, message] of cases) {
      await toPreview(page);
      await queueDialogs(page, EXPORT);
      await answer(page, 'run_quarve', outcome);
      await page.click('#export-btn');
      await page.waitForSelector('.friendly-error');
      assert.equal(await page.locator('.friendly-error p').first().innerText(), message);
      await page.click('#reset-btn');
    }
    await context.close();
  });

  test('a question that cannot be shown leaves the preview and runs nothing more', async () => {
    const { page, context } = await desktopPage();
    await toPreview(page);
    await answerQuestions(page, 'fail');
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { reject: OVERWRITE });
    await page.click('#export-btn');
    await page.waitForFunction(() => window.__fake.questions.length === 1);
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.export-card').count(), 1);
    assert.equal((await calls(page, 'run_quarve')).length, 2);
    assert.equal((await dialogCalls(page)).length, 2);
    await context.close();
  });

  test('a drop while the preview shows is ignored', async () => {
    const { page, context } = await desktopPage();
    await toPreview(page);
    await listeningToDrops(page);
    await dragEvent(page, { type: 'drop', paths: ['/x/Other.one'] });
    assert.equal(await page.locator('.export-card').count(), 1);
    await context.close();
  });
});

describe('long names at the minimum window size', () => {
  // Names without spaces, as exported or synced files often have them; 300 characters each.
  const NAME = 'Quarterly_meeting_notes-exported_from_OneDrive_2024-'.repeat(6).slice(0, 296) + '.one';
  const DIR = '/home/ann/' + 'Synced-Notebooks_'.repeat(17).slice(0, 290);
  const LONG_INPUT = `${DIR}/${NAME}`;
  const LONG_EXPORT = `${DIR}/Recovered`;
  const WORD = 'x'.repeat(300);

  // The page never scrolls sideways, and nothing runs off a card.
  async function fits(page, screen) {
    const found = await page.evaluate(() => {
      const doc = document.documentElement;
      const spilling = [...document.querySelectorAll('main section.card')]
        .filter((card) => card.scrollWidth > card.clientWidth)
        .map((card) => card.textContent.slice(0, 40));
      return { scroll: doc.scrollWidth, client: doc.clientWidth, body: document.body.scrollWidth, spilling };
    });
    assert.equal(found.client, 720, screen);
    assert.deepEqual(found, { scroll: 720, client: 720, body: 720, spilling: [] }, screen);
  }

  test('every screen wraps a 300-character name at 720 × 560', async () => {
    assert.equal(NAME.length, 300);
    const { page, context, errors } = await openServed({ viewport: { width: 720, height: 560 } });
    await listeningToDrops(page);
    await dragEvent(page, { type: 'drop', paths: [`${DIR}/${NAME.replace(/\.one$/, '.txt')}`] });
    await page.waitForSelector('#drop-msg .warn');
    await fits(page, 'choose, refused drop');
    await dragEvent(page, { type: 'drop', paths: [LONG_INPUT, `${DIR}/${WORD}.pdf`] });
    await page.waitForSelector('#drop-msg .info');
    await fits(page, 'choose, chosen file');

    const attachments = [{ ...r.picture(1), file_name: `${WORD}.png` }, { file_name: `${WORD}.pdf`, kind: WORD, size: 10, written_as: 'not-written' }];
    const report = r.report({
      source_path: LONG_INPUT,
      pages: [r.page(1, WORD, WORD), r.page(2, NAME)],
      recovered_char_count: 600,
      attachments,
      catalogued_objects: [{ index: 1, size: 10, status: 'present-not-extracted', reason: WORD }],
      limitations: [WORD],
    });
    await answer(page, 'run_quarve', { hold: true, resolve: r.answer(report, { exportDir: `${DIR}/preview-staging/exports` }) });
    await answer(page, 'make_thumbnails', { thumbsFor: { ...THUMB, name: WORD } });
    await page.click('#scan-btn');
    await page.waitForSelector('.spinner');
    await fits(page, 'scanning');
    await page.evaluate(() => window.__fake.release());
    await page.waitForSelector('.export-card');
    assert.match(await text(page, '.headline'), new RegExp(`^Read “${NAME.replace(/\./g, '\\.')}”`));
    await fits(page, 'preview');
    await page.screenshot({ path: `${ARTIFACTS}/preview-720-long-name.png`, fullPage: true });

    await queueDialogs(page, LONG_EXPORT);
    await answer(page, 'run_quarve', { hold: true, resolve: r.answer('') });
    await page.click('#export-btn');
    await page.waitForSelector('.spinner');
    await fits(page, 'exporting');
    await page.evaluate(() => window.__fake.release());
    await page.waitForSelector('.done-banner');
    await fits(page, 'done');

    await page.click('#reset-btn');
    await dragEvent(page, { type: 'drop', paths: [LONG_INPUT] });
    await answer(page, 'run_quarve', { reject: `The chosen item no longer exists: ${LONG_INPUT}` });
    await page.click('#scan-btn');
    await page.waitForSelector('.friendly-error');
    await fits(page, 'generic error');
    await page.click('#reset-btn');
    await dragEvent(page, { type: 'drop', paths: [LONG_INPUT] });
    await answer(page, 'run_quarve', { resolve: r.answer('', { stdout: `Technical detail: ${WORD}` }) });
    await page.click('#scan-btn');
    await page.waitForSelector('.friendly-error');
    await fits(page, 'friendly error');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('development mode', () => {
  test('without the shell and without a development server the demo answers', async () => {
    const { page, context, errors } = await openServed({ desktop: false });
    assert.match(await text(page, 'footer'), /Development preview — running in a browser, not the packaged desktop app\./);
    await page.click('#dropzone');
    await page.waitForSelector('#scan-btn:not([disabled])');
    const started = Date.now();
    await page.click('#scan-btn');
    await page.waitForSelector('.export-card');
    assert.ok(Date.now() - started >= 700);
    assert.deepEqual(await page.locator('.tally .n').allInnerTexts(), ['3', await page.locator('.tally .n').nth(1).innerText(), '1']);
    // Route misses are expected here: the static test server has no development routes.
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });
});
