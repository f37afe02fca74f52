// What the user sees when a screen changes: each one from its top with the focus on it,
// and the friendly error's explanation for the engine's real reports of two samples.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer, answerQuestions, queueDialogs, servedPage, text } from './harness.js';
import { manifest } from '../unit/manifest.js';
import * as r from '../unit/reports.js';

const DIST = process.env.PAGEFOLD_DIST ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? fileURLToPath(new URL('../../../../build/artifacts/', import.meta.url));
const ENGINE = process.env.PAGEFOLD_ENGINE ?? fileURLToPath(new URL('../../../../build/dev/engine/pagefold', import.meta.url));
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || fileURLToPath(new URL('../../../../../shared/samples/', import.meta.url)));
const TRUNCATED = join(SAMPLES, 'joplin/truncated/truncated.one');
const LOCKED = join(SAMPLES, 'aspose-net/Locked Pass2.one');
const noReports = !existsSync(ENGINE)
  ? `needs ${ENGINE}`
  : ![TRUNCATED, LOCKED].every(existsSync)
    ? `needs the real samples in ${SAMPLES}`
    : false;

const INPUT = '/home/ann/Notes/Work.one';
const EXPORT = '/home/ann/Recovered';
const SMALL = { width: 720, height: 560 };
const TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
const REASSURANCE = 'Your original file is exactly as it was — nothing has been changed.';
const OVERWRITE =
  "That folder already has something in it (for example “old.txt”). Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside the old one, such as “index (2).html”. Choose an empty folder — a brand-new one is perfect — or confirm you're happy to write into this one.";

const openServed = servedPage(DIST, ARTIFACTS);
let work;
before(() => {
  work = mkdtempSync(join(tmpdir(), 'pagefold-screens-'));
});
after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

// The answer the app gives for a preview of the sample: the engine run with the
// manifest's preview arguments, its console text and the report it wrote.
function previewAnswerOf(sample, name) {
  const fill = { '{input}': sample, '{report}': join(work, `${name}.json`), '{exportDir}': join(work, name) };
  const args = manifest.argsTemplates.preview.map((arg) => fill[arg] ?? arg);
  const stdout = execFileSync(ENGINE, args, { encoding: 'utf8' });
  return r.answer(readFileSync(fill['{report}'], 'utf8'), { stdout, exportDir: fill['{exportDir}'] });
}

async function choose(page) {
  await queueDialogs(page, INPUT);
  await page.click('#dropzone');
  await page.waitForSelector('#scan-btn:not([disabled])');
}

async function scan(page, value) {
  await answer(page, 'run_quarve', { resolve: value });
  await answer(page, 'make_thumbnails', { thumbsFor: { dataUrl: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=', width: 1, height: 1 } });
  await page.click('#scan-btn');
}

// A preview taller than the window, scrolled to its bottom.
async function scrolledPreview(page) {
  await choose(page);
  const pages = Array.from({ length: 13 }, (_, i) => r.page(i + 1, `Page ${i + 1}`));
  const attachments = Array.from({ length: 9 }, (_, i) => r.picture(i + 1));
  await scan(page, r.answer(r.report({ pages, recovered_char_count: 300, attachments })));
  await page.waitForSelector('.export-card');
  const y = await page.evaluate(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    return window.scrollY;
  });
  assert.ok(y > 500, `the preview scrolled to ${y}`);
}

// Where the page stands: how far it is scrolled, what holds the focus and whether a
// focus ring shows on it.
const where = (page) =>
  page.evaluate(() => {
    const focused = document.activeElement;
    return {
      scrollY: window.scrollY,
      focused: focused === document.body ? 'body' : focused.id || focused.className,
      text: focused.textContent.trim(),
      ring: getComputedStyle(focused).outlineStyle !== 'none',
    };
  });

describe('a new screen is shown from its top, with the focus on its heading', () => {
  test('a scrolled preview, exported with the mouse: the done screen from its top, no ring on its heading', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await scrolledPreview(page);
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { resolve: r.answer('') });
    await page.click('#export-btn');
    await page.waitForSelector('.done-banner');
    assert.deepEqual(await where(page), {
      scrollY: 0,
      focused: 'done-banner screen-heading',
      text: '✓ Exported — and your original is still untouched',
      ring: false,
    });
    await page.screenshot({ path: `${ARTIFACTS}/done-720.png` });

    // Back to the start: the choose screen's heading.
    await page.click('#reset-btn');
    assert.deepEqual(await where(page), { scrollY: 0, focused: 'screen-heading', text: 'Choose your OneNote section file', ring: false });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a scrolled preview, exported from the keyboard and failing: the error screen from its top, with a ring', async () => {
    const { page, context } = await openServed({ viewport: SMALL });
    await scrolledPreview(page);
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { resolve: { ...r.answer(''), exitCode: 4, stderr: 'No space left on device' } });
    await page.focus('#export-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.friendly-error');
    assert.deepEqual(await where(page), {
      scrollY: 0,
      focused: 'screen-heading',
      text: "Sorry — something went wrong on our side, and don't worry, I haven't touched your original.",
      ring: true,
    });
    await context.close();
  });

  test('the working screen and the preview each take the focus on their heading', async () => {
    const { page, context } = await openServed({ viewport: SMALL });
    await choose(page);
    await answer(page, 'run_quarve', { hold: true, resolve: r.answer(r.report({ pages: [r.page(1, 'A')], recovered_char_count: 1 })) });
    await page.click('#scan-btn');
    await page.waitForSelector('.spinner');
    assert.equal((await where(page)).text, 'Reading your file…');
    await page.evaluate(() => window.__fake.release());
    await page.waitForSelector('.export-card');
    assert.deepEqual(await where(page), { scrollY: 0, focused: 'screen-heading', text: "Here's what's in your file", ring: false });
    await context.close();
  });
});

describe('after a dialog or the question, the focus is back on the screen', () => {
  test('the file dialog: the scan button after a choice, the drop zone after a cancel', async () => {
    const { page, context } = await openServed();
    // A click that moves no focus of its own, as a native dialog leaves the page without one.
    await page.evaluate(() => document.getElementById('dropzone').click());
    await page.waitForFunction(() => document.activeElement.id === 'dropzone');
    await choose(page);
    assert.equal((await where(page)).focused, 'scan-btn');
    await context.close();
  });

  test('the folder dialog cancelled, and the overwrite question answered Cancel then the dialog cancelled: the export button', async () => {
    const { page, context } = await openServed({ viewport: SMALL });
    await scrolledPreview(page);
    const clickExport = () => page.evaluate(() => document.getElementById('export-btn').click());
    await clickExport();
    await page.waitForFunction(() => document.activeElement.id === 'export-btn');

    await answerQuestions(page, false);
    await queueDialogs(page, EXPORT);
    await answer(page, 'run_quarve', { reject: OVERWRITE });
    await clickExport();
    await page.waitForFunction(() => window.__fake.dialogCalls.length === 4);
    await page.waitForFunction(() => document.activeElement.id === 'export-btn');
    assert.equal(await page.locator('.export-card').count(), 1);
    await context.close();
  });
});

describe('the friendly error explains what the engine found', { skip: noReports }, () => {
  test('a section holding only password-protected notes', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await choose(page);
    await scan(page, previewAnswerOf(LOCKED, 'locked'));
    await page.waitForSelector('.friendly-error');
    assert.deepEqual(await page.locator('.friendly-error > *').allInnerTexts(), [
      TITLE,
      "This section's notes are password-protected. Pagefold never decrypts anything, so it left them locked — and your original untouched.",
      REASSURANCE,
    ]);
    await page.screenshot({ path: `${ARTIFACTS}/error-password-720.png` });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a section cut short: how many bytes it holds and how many it needs', async () => {
    const { page, context, errors } = await openServed({ viewport: SMALL });
    await choose(page);
    const value = previewAnswerOf(TRUNCATED, 'truncated');
    await scan(page, value);
    await page.waitForSelector('.friendly-error');
    const held = `${statSync(TRUNCATED).size} bytes`;
    const sentence = JSON.parse(value.reportJson).limitations.find((line) => line.includes(held));
    assert.ok(sentence, `the report names the ${held} the file holds`);
    assert.deepEqual(await page.locator('.friendly-error > *').allInnerTexts(), [
      TITLE,
      `This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive. ${sentence}`,
      REASSURANCE,
    ]);
    assert.ok(sentence.match(/\d+/g).map(Number).some((n) => n > statSync(TRUNCATED).size), 'and how many it needs');
    await page.screenshot({ path: `${ARTIFACTS}/error-cut-short-720.png` });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
