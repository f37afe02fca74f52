// What the done and failure screens say an export left on disk, through the whole flow: a
// file replaced after its preview, a second export beside a first, an export stopped
// part-way, a notes file that could not be written, a file gone before the export.
// Each expected sentence is made from the scripted answer's facts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { TONES, UNTOUCHED, answer, answerQuestions, calls, questions, queueDialogs, servedPage, text } from './harness.js';
import * as r from '../unit/reports.js';

const DIST = process.env.PAGEFOLD_DIST ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? fileURLToPath(new URL('../../../../build/artifacts/', import.meta.url));
const INPUT = '/home/ann/Notes/Work.one';
const EXPORT = '/home/ann/Recovered';
const SMALL = { width: 720, height: 560 };
const PREVIEWED = '3f'.repeat(32);
const REPLACED = '7e'.repeat(32);
const same = (digest) => ({ algorithm: 'SHA-256', before: digest, after: digest, verified: true });

const openServed = servedPage(DIST, ARTIFACTS);

// The preview: four pages and a picture, checksum PREVIEWED.
async function toPreview(page) {
  await queueDialogs(page, INPUT);
  await page.click('#dropzone');
  await page.waitForSelector('#scan-btn:not([disabled])');
  const pages = ['Trip', 'Birds', 'Recipes', 'Maps'].map((title, at) => r.page(at + 1, title));
  await answer(page, 'run_quarve', { resolve: r.answer(r.report({ source_path: INPUT, pages, recovered_char_count: 90, attachments: [r.picture(1)] }), { integrity: same(PREVIEWED) }) });
  await answer(page, 'make_thumbnails', { resolve: [] });
  await page.click('#scan-btn');
  await page.waitForSelector('.export-card');
}

// An export's answer: its own report, its checksums and what it put in place.
function exportAnswer({ pages = 3, attachments = 0, integrity = same(PREVIEWED), written, ...fields }) {
  const report = r.report({
    source_path: INPUT,
    pages: Array.from({ length: pages }, (_, at) => r.page(at + 1, `Other ${at + 1}`)),
    attachments: Array.from({ length: attachments }, (_, at) => ({ ...r.picture(at + 1), written_as: 'original' })),
  });
  return { ...r.answer(report), exportDir: EXPORT, integrity, written, ...fields };
}

async function exportWith(page, ...outcomes) {
  await queueDialogs(page, EXPORT);
  await answer(page, 'run_quarve', ...outcomes);
  await page.click('#export-btn');
  await page.waitForSelector('.done-banner, .friendly-error');
}

// The banner as read out: its mark, a space, its words.
const banner = async (page) => (await page.locator('.done-banner').textContent()).trim();
const colour = (page, selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).color);
const rows = (page) => page.locator('main .digests > div').evaluateAll((all) => all.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
const revealed = (page) => calls(page, 'reveal_in_folder');

describe('the done screen says what this export wrote', () => {
  test('a file replaced after its preview: both checksums, never "untouched", and the export\'s own counts', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await toPreview(page);
    const written = { files: 5, notebook: `${EXPORT}/index.html`, text: `${EXPORT}/recovered-notes.txt` };
    await exportWith(page, { resolve: exportAnswer({ pages: 3, integrity: same(REPLACED), written }) });
    assert.equal(await banner(page), '! Exported — but the file changed after the preview');
    assert.equal(await colour(page, '.done-banner'), TONES.warn);
    assert.deepEqual(await rows(page), [`SHA-256 at the preview ${PREVIEWED}`, `SHA-256 when the export began ${REPLACED}`]);
    assert.equal(await text(page, '.done-summary'), `Exported from “Work.one”: 3 pages and 0 attachments — ${written.files} files written.`);
    assert.doesNotMatch(await text(page, 'main'), UNTOUCHED);
    await page.screenshot({ path: `${ARTIFACTS}/done-changed-since-preview-720.png`, fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the same file exported: untouched, with the counts of the export', async () => {
    const { page, context } = await openServed();
    await toPreview(page);
    await exportWith(page, { resolve: exportAnswer({ pages: 4, attachments: 1, written: { files: 7, notebook: `${EXPORT}/index.html`, text: `${EXPORT}/recovered-notes.txt` } }) });
    assert.equal(await banner(page), '✓ Exported — and your original is still untouched');
    assert.equal(await colour(page, '.done-banner'), TONES.ok);
    assert.equal(await text(page, '.done-summary'), 'Exported from “Work.one”: 4 pages and 1 attachment — 7 files written.');
    assert.equal(await text(page, '.done-notebook'), 'Your notebook is “index.html” — it opens in any browser.');
    await context.close();
  });

  test('a second export into the same folder: asked first, then its own notebook named and opened', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await toPreview(page);
    const overwrite =
      "That folder already has something in it (for example “index.html”). Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside the old one, such as “index (2).html”. Choose an empty folder — a brand-new one is perfect — or confirm you're happy to write into this one.";
    const notebook = `${EXPORT}/index (2).html`;
    await answerQuestions(page, true);
    await exportWith(page, { reject: overwrite }, { resolve: exportAnswer({ written: { files: 5, notebook, text: `${EXPORT}/recovered-notes (2).txt` } }) });
    assert.deepEqual(
      (await questions(page)).map((question) => question.args.message),
      [`${overwrite}\n\nSave into this folder anyway?`],
    );
    assert.equal(
      await text(page, '.done-notebook'),
      'Your notebook is “index (2).html”: “index.html” was already in that folder, so this export\'s notebook was given a numbered name beside it — nothing was replaced.',
    );
    assert.deepEqual(await page.locator('main .actions button').allInnerTexts(), ['Open the notebook', 'Show me the folder', 'Preview another file']);
    await page.screenshot({ path: `${ARTIFACTS}/done-second-export-720.png`, fullPage: true });
    await answer(page, 'reveal_in_folder', { resolve: null });
    await page.click('#notebook-btn');
    await page.click('#reveal-btn');
    await page.waitForFunction(() => window.__fake.calls.filter(([c]) => c === 'reveal_in_folder').length === 2);
    assert.deepEqual(await revealed(page), [{ path: notebook }, { path: EXPORT }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a notes file that could not be written: which one is missing, and why', async () => {
    const { page, context } = await openServed({ viewport: SMALL });
    await toPreview(page);
    const stdout = `Wrote HTML notebook to: ${EXPORT}\nCould not write text: Permission denied\n`;
    await exportWith(page, { resolve: exportAnswer({ pages: 4, attachments: 1, stdout, written: { files: 6, notebook: `${EXPORT}/index.html`, text: null } }) });
    assert.equal(await banner(page), '! Exported — but without the plain-text copy of your notes');
    assert.equal(await colour(page, '.done-banner'), TONES.warn);
    assert.deepEqual(await page.locator('.done-note').allInnerTexts(), [
      "The notebook and its files were written, but not the plain-text copy of your notes: your account isn't allowed to write in that folder.",
      'Your original is untouched — checksum verified, identical before and after the export.',
    ]);
    assert.equal(await text(page, '.done-summary'), 'Exported from “Work.one”: 4 pages and 1 attachment — 6 files written.');
    await page.screenshot({ path: `${ARTIFACTS}/done-without-notes-720.png`, fullPage: true });
    await context.close();
  });
});

describe('a failed export says what is in the folder', () => {
  const failed = (stderr, files, { desc = 'No space left on device', ...fields } = {}) =>
    exportAnswer({ exitCode: 4, stderr, stdout: `Could not write HTML export: ${desc}\n`, written: { files, notebook: null, text: null }, ...fields });

  test('stopped part-way by a full disk: how many files are there, why, and the folder to look at', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await toPreview(page);
    const stderr = `The export could not be written (No space left on device), so it stopped part-way: 506 file(s) of it are in ${EXPORT}, and the rest were not written. Your original is exactly as it was.\n`;
    await exportWith(page, { resolve: failed(stderr, 506) });
    assert.deepEqual(await page.locator('.friendly-error > *').allInnerTexts(), [
      'Sorry — the export stopped part-way.',
      `There's no room left on that disk, so it stopped part-way: 506 files of it are in ${EXPORT}, and the rest were not written. Free up some space there, or choose a folder on another disk, then export again.`,
      // The checksums agree.
      'Your original file is exactly as it was — nothing has been changed.',
    ]);
    assert.deepEqual(await page.locator('main .actions button').allInnerTexts(), ['Show me the folder', 'Start over']);
    await page.screenshot({ path: `${ARTIFACTS}/error-partial-export-720.png`, fullPage: true });
    await answer(page, 'reveal_in_folder', { resolve: null });
    await page.click('#reveal-btn');
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'reveal_in_folder'));
    assert.deepEqual(await revealed(page), [{ path: EXPORT }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a folder removed mid-export, of a file replaced after its preview: no word that it is as it was', async () => {
    const { page, context } = await openServed();
    await toPreview(page);
    const stderr = `The export could not be written (No such file or directory), so it stopped part-way: 81 file(s) of it are in ${EXPORT}, and the rest were not written. Your original is exactly as it was.\n`;
    await exportWith(page, { resolve: failed(stderr, 81, { desc: 'No such file or directory', integrity: same(REPLACED) }) });
    const said = await page.locator('.friendly-error > *').allInnerTexts();
    assert.equal(said[1], `The folder was moved or deleted while I was writing into it, so it stopped part-way: 81 files of it are in ${EXPORT}, and the rest were not written. Choose a folder that is there (a new one is perfect), then export again.`);
    assert.equal(said[2], "Pagefold didn't change it — it only ever reads your original. But this isn't the file the preview showed: something else changed it after the preview.");
    assert.equal(await colour(page, '.friendly-error p strong'), TONES.warn);
    assert.doesNotMatch(said.join('\n'), UNTOUCHED);
    assert.doesNotMatch(said[0], /on our side/);
    await context.close();
  });

  test('nothing written into a read-only folder: nothing of it there, and no folder to show', async () => {
    const { page, context } = await openServed();
    await toPreview(page);
    const stderr = 'The export could not be written (Read-only file system), so there is nothing in that folder yet. Your original is exactly as it was.\n';
    await exportWith(page, { resolve: failed(stderr, 0, { desc: 'Read-only file system', integrity: { ...same(PREVIEWED), after: '' } }) });
    assert.deepEqual(await page.locator('.friendly-error > *').allInnerTexts(), [
      "Sorry — the export couldn't be written.",
      `That folder is on a disk that can only be read, not written to, so none of it could be written — there's nothing of this export in ${EXPORT}. Choose a folder on a disk you can write to, then export again.`,
      // The second checksum could not be taken.
      'Pagefold only ever reads your original — it never writes to it.',
    ]);
    assert.equal(await page.locator('#reveal-btn').count(), 0);
    await context.close();
  });

  test('the file deleted after its preview: where it was, and nothing exported', async () => {
    const { page, context } = await openServed({ viewport: SMALL });
    await toPreview(page);
    await exportWith(page, { reject: `The chosen item no longer exists: ${INPUT}` });
    assert.deepEqual(await page.locator('.friendly-error > *').allInnerTexts(), [
      "Sorry — I can't find that file.",
      `There's no file at ${INPUT} any more — it was moved, renamed or deleted after the preview, so nothing was exported. Find your section (or a copy of it), then choose it again.`,
      'Pagefold never moves or deletes your files — it only ever reads them.',
    ]);
    assert.deepEqual(await page.locator('.friendly-error p bdi').allTextContents(), [INPUT]);
    await page.screenshot({ path: `${ARTIFACTS}/error-file-gone-720.png`, fullPage: true });
    await context.close();
  });
});
