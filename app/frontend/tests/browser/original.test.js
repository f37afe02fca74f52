// What every screen says about the user's original follows what the run found: the
// integrity record's checksums on the preview, the done screen and the error screens, and
// the engine's own answer (made in this run) when it could not read the file.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { TONES, UNTOUCHED, answer, queueDialogs, servedPage } from './harness.js';
import { engineMissing, failureAnswers, SKIPPED } from '../engine-answers.js';
import * as r from '../unit/reports.js';

const DIST = process.env.PAGEFOLD_DIST ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? fileURLToPath(new URL('../../../../build/artifacts/', import.meta.url));
const INPUT = '/home/ann/Notes/Work.one';
const EXPORT = '/home/ann/Recovered';
const SMALL = { width: 720, height: 560 };
const { ok: OK, warn: WARN } = TONES;
const BEFORE = '3f'.repeat(32);
const AFTER = 'c0'.repeat(32);

const READ_ONLY = 'Pagefold only ever reads your original — it never writes to it.';
const CHANGED = "Pagefold didn't change it — it only ever reads your original. Something else was changing the file while I read it.";
const UNCHANGED = 'Your original file is exactly as it was — nothing has been changed.';

// The records a run can end with, and what each lets the screens say.
const RECORDS = [
  {
    name: 'verified',
    integrity: { algorithm: 'SHA-256', before: BEFORE, after: BEFORE, verified: true },
    card: { tone: OK, heading: `✓ Your original is untouched — checksum verified (SHA-256 ${BEFORE.slice(0, 12)}… identical before and after the scan).`, digests: [] },
    done: { tone: OK, banner: '✓ Exported — and your original is still untouched', digests: [] },
    reassurance: [UNCHANGED, OK],
  },
  {
    name: 'changed',
    integrity: { algorithm: 'SHA-256', before: BEFORE, after: AFTER, verified: false },
    card: {
      tone: WARN,
      heading: '! Previewed — but your original changed while I was reading it',
      note: /^Something other than Pagefold changed the file during the scan — Pagefold only ever reads your original and never writes to it\./,
      digests: [`SHA-256 before the scan ${BEFORE}`, `SHA-256 after the scan ${AFTER}`],
    },
    done: {
      tone: WARN,
      banner: '! Exported — but your original changed while I was reading it',
      note: /^Something other than Pagefold changed the file during the export — Pagefold only ever reads your original and never writes to it\./,
      digests: [`SHA-256 before the export ${BEFORE}`, `SHA-256 after the export ${AFTER}`],
    },
    reassurance: [CHANGED, WARN],
  },
  {
    name: 'unchecked',
    integrity: { algorithm: 'SHA-256', before: BEFORE, after: '', verified: false },
    card: {
      tone: WARN,
      heading: "! Previewed — but I couldn't check your original afterwards",
      note: /couldn't be taken again after the scan, so I can't confirm that nothing else changed it\.$/,
      digests: [`SHA-256 before the scan ${BEFORE}`],
    },
    done: { tone: OK, banner: '✓ Exported — Pagefold only read your original', note: /^It never writes to your files\./, digests: [] },
    reassurance: [READ_ONLY, OK],
  },
  {
    name: 'skipped',
    integrity: { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: SKIPPED },
    card: { tone: OK, heading: `✓ ${r.STATUS_STORE}`, digests: [] },
    done: { tone: OK, banner: '✓ Exported — Pagefold only read your original', note: /^It never writes to your files\./, digests: [] },
    reassurance: [READ_ONLY, OK],
  },
];

const openServed = servedPage(DIST, ARTIFACTS);

async function choose(page, path = INPUT) {
  await queueDialogs(page, path);
  await page.click('#dropzone');
  await page.waitForSelector('#scan-btn:not([disabled])');
}

const preview = (integrity) => r.answer(r.report({ pages: [r.page(1, 'Trip plans')], recovered_char_count: 40 }), { integrity });

async function toPreview(page, integrity) {
  await choose(page);
  await answer(page, 'run_quarve', { resolve: preview(integrity) });
  await page.click('#scan-btn');
  await page.waitForSelector('.export-card');
}

async function exportWith(page, value) {
  await queueDialogs(page, EXPORT);
  await answer(page, 'run_quarve', value);
  await page.click('#export-btn');
}

// What a block says, and the colour of its heading and of its mark.
const looks = (page, selector) =>
  page.locator(selector).evaluate((e) => ({ text: e.textContent.trim(), colour: getComputedStyle(e).color, mark: e.querySelector('.shield') && getComputedStyle(e.querySelector('.shield')).backgroundColor }));
const digestsOf = (page, scope) => page.locator(`${scope} .digests > div`).evaluateAll((rows) => rows.map((row) => row.innerText.replace(/\s+/g, ' ').trim()));

describe('the preview and the done screen follow the integrity record', () => {
  for (const record of RECORDS) {
    test(record.name, async () => {
      const { page, context, errors } = await openServed({ viewport: SMALL });
      await toPreview(page, record.integrity);
      const card = await looks(page, '.integrity-card h2');
      assert.equal(card.text, record.card.heading);
      assert.equal(card.colour, record.card.tone);
      assert.equal(card.mark, record.card.tone);
      assert.equal(await page.locator('.integrity-card.warn').count(), record.card.tone === WARN ? 1 : 0);
      if (record.card.note) assert.match(await page.locator('.integrity-note').innerText(), record.card.note);
      else assert.equal(await page.locator('.integrity-note').count(), 0);
      assert.deepEqual(await digestsOf(page, '.integrity-card'), record.card.digests);
      if (record.name !== 'verified') assert.doesNotMatch(await page.locator('main').innerText(), UNTOUCHED);
      if (record.name === 'changed') await page.screenshot({ path: `${ARTIFACTS}/preview-changed-720.png`, fullPage: true });

      await exportWith(page, { resolve: { ...r.answer(''), exportDir: EXPORT, integrity: record.integrity } });
      await page.waitForSelector('.done-banner');
      const banner = await looks(page, '.done-banner');
      assert.equal(banner.text, record.done.banner);
      assert.equal(banner.colour, record.done.tone);
      // A warning has its own mark; success keeps its check mark as text.
      assert.equal(banner.mark, record.done.tone === WARN ? WARN : null);
      if (record.done.note) assert.match(await page.locator('.done-note').innerText(), record.done.note);
      else assert.equal(await page.locator('.done-note').count(), 0);
      assert.deepEqual(await digestsOf(page, 'main'), record.done.digests);
      assert.equal(await page.locator('main strong').innerText(), EXPORT);
      if (record.name !== 'verified') assert.doesNotMatch(await page.locator('main').innerText(), UNTOUCHED);
      // Still shown from its top, with the focus on its banner.
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('done-banner') && window.scrollY), 0);
      if (record.name === 'changed') await page.screenshot({ path: `${ARTIFACTS}/done-changed-720.png` });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe('the reassurance under an error follows the integrity record', () => {
  for (const record of RECORDS) {
    test(record.name, async () => {
      const { page, context } = await openServed();
      const [reassurance, colour] = record.reassurance;
      const bold = () => looks(page, '.friendly-error p strong');

      // A scan whose file did not read: the friendly error.
      await choose(page);
      await answer(page, 'run_quarve', { resolve: r.answer('', { stdout: '(Technical detail: not a OneNote revision store)\n', integrity: record.integrity }) });
      await page.click('#scan-btn');
      await page.waitForSelector('.friendly-error');
      assert.deepEqual(await bold(), { text: reassurance, colour, mark: null });
      await page.click('#reset-btn');

      // An export the engine could not write into its folder: what is there, and why.
      await toPreview(page, record.integrity);
      const failed = {
        ...r.answer(''),
        exitCode: 4,
        stderr: 'The export could not be written (No space left on device), so there is nothing in that folder yet. Your original is exactly as it was.\n',
        stdout: 'Could not write HTML export: No space left on device\n',
        integrity: record.integrity,
        written: { files: 0, notebook: null, text: null },
      };
      await exportWith(page, { resolve: failed });
      await page.waitForSelector('.friendly-error');
      assert.equal(await page.locator('.friendly-error h2').innerText(), "Sorry — the export couldn't be written.");
      assert.equal(
        await page.locator('.friendly-error p').first().innerText(),
        `There's no room left on that disk, so none of it could be written — there's nothing of this export in ${EXPORT}. Free up some space there, or choose a folder on another disk, then export again.`,
      );
      assert.deepEqual(await bold(), { text: reassurance, colour, mark: null });
      assert.equal(await page.locator('#reset-btn').innerText(), 'Start over');
      assert.equal(await page.locator('#reveal-btn').count(), 0);
      await context.close();
    });
  }

  test('a refused run took no checksum, and says nothing of the original\'s state', async () => {
    const { page, context } = await openServed();
    await choose(page);
    await answer(page, 'run_quarve', { reject: `The chosen item no longer exists: ${INPUT}` });
    await page.click('#scan-btn');
    await page.waitForSelector('.friendly-error');
    assert.deepEqual(await looks(page, '.friendly-error p strong'), { text: 'Pagefold never moves or deletes your files — it only ever reads them.', colour: OK, mark: null });
    assert.doesNotMatch(await page.locator('main').innerText(), UNTOUCHED);
    await context.close();
  });
});

// The engine's real answers for what it cannot read: each ends on the friendly error with
// its own explanation, after a scan and after an export alike.
const EXPLAINED = {
  unreadable: ["Your account isn't allowed to read this file", READ_ONLY],
  folder: ['This is a folder, not a section file', READ_ONLY],
  pipe: ["This isn't an ordinary file but a special one", READ_ONLY],
  device: ["This isn't an ordinary file but a special one", READ_ONLY],
  growing: ['The file changed while I was reading it', CHANGED],
  'yields-more': ['The file changed while I was reading it', CHANGED],
  'no-room': ["There wasn't enough free space for the private copy I read your section from", UNCHANGED],
  'copy-too-large': ["There wasn't enough free space for the private copy I read your section from", UNCHANGED],
  'no-temp-folder': ["I couldn't make the private folder I read your section in", UNCHANGED],
  'too-small': ["The file didn't read the way a OneNote section normally does", UNCHANGED],
  'not-onenote': ["This file doesn't look like a OneNote section inside", UNCHANGED],
};

describe('every failure the engine names is explained truly', { skip: engineMissing() }, () => {
  const made = engineMissing() ? null : { scan: failureAnswers(), export: failureAnswers({ phase: 'export' }) };
  for (const [name, [why, reassurance]] of Object.entries(EXPLAINED)) {
    test(name, { skip: made?.scan.skipped[name] ?? false }, async () => {
      const { page, context, errors } = await openServed({ viewport: SMALL });
      const friendly = () => page.locator('.friendly-error > *').allInnerTexts();
      const scan = made.scan.answers[name];
      await choose(page, scan.input);
      await answer(page, 'run_quarve', { resolve: scan });
      await page.click('#scan-btn');
      await page.waitForSelector('.friendly-error');
      const [title, said, bold] = await friendly();
      assert.equal(title, "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.");
      assert.ok(said.startsWith(why), said);
      assert.equal(bold, reassurance);
      assert.equal(await page.locator('#reset-btn').innerText(), 'Try a different file');
      if (name === 'unreadable') await page.screenshot({ path: `${ARTIFACTS}/error-permission-720.png` });
      if (name === 'growing') await page.screenshot({ path: `${ARTIFACTS}/error-changed-720.png` });
      await page.click('#reset-btn');

      // The same file failing at the export: the same explanation. Its preview took the
      // checksum the export found.
      const exported = made.export.answers[name];
      await toPreview(page, exported.integrity);
      await exportWith(page, { resolve: exported });
      await page.waitForSelector('.friendly-error');
      assert.deepEqual(await friendly(), [title, said, bold]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
