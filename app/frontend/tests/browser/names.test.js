// Names the user chose (files, folders, page titles, snippets, attachments) never reorder
// the app's own words and numbers, on any screen. For each name of the table the page is
// walked through every screen, and in every block of text the app's own characters, and
// each isolated name as one piece, must be drawn in reading order: left to right on a line,
// lines from the top.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { answer, dragEvent, listeningToDrops, queueDialogs, servedPage } from './harness.js';
import * as r from '../unit/reports.js';
import { blocksOutOfOrder } from '../reading-order.js';
import { ENGINE, engineMissing } from '../engine-answers.js';

const DIST = process.env.PAGEFOLD_DIST ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? fileURLToPath(new URL('../../../../build/artifacts/', import.meta.url));

const NAMES = [
  ['a right-to-left override', 'big\u202Eslips.one'],
  ['a right-to-left isolate left open', '\u2067Budget 12'],
  ['Hebrew, then a right-to-left isolate left open', 'תקציב \u2067Budget 12'],
  ['a right-to-left mark', 'Minutes\u200F 3'],
  ['Arabic', 'ملاحظات الاجتماع 2024'],
  ['Hebrew', 'הערות פגישה'],
  ['Hebrew, then a number', 'סיכום 7'],
  ['a pop of an isolate never opened, then an override', 'x\u2069\u202Ey 5'],
  ['a paragraph separator, then an override', 'a\u2029\u202Eb 6'],
  ['an embedding left open', '\u202BQ3 plan'],
];

const openServed = servedPage(DIST, ARTIFACTS);

const outOfOrder = (page) => page.evaluate(blocksOutOfOrder);

// Every block that holds the name shows it isolated.
const isolatedIn = (page, selector) => page.locator(selector).evaluateAll((blocks) => blocks.map((block) => block.querySelector('bdi') !== null));

describe('user-controlled text never reorders the app\'s own', () => {
  for (const [kind, name] of NAMES) {
    test(kind, async (t) => {
      if (engineMissing()) return t.skip(engineMissing());
      const { page, context, errors } = await openServed({ viewport: { width: 1280, height: 800 } });
      const input = `/home/ann/Notes/${name}`;
      const folder = `/home/ann/${name} export`;
      const screens = [];
      const look = async (screen) => {
        screens.push(screen);
        assert.deepEqual(await outOfOrder(page), [], screen);
      };

      // Choose: dropped names in the messages, then the chosen path.
      await listeningToDrops(page);
      await dragEvent(page, { type: 'drop', paths: [`/x/${name}.pdf`] });
      await page.waitForSelector('#drop-msg .warn');
      assert.deepEqual(await isolatedIn(page, '#drop-msg p'), [true]);
      await look('a refused drop');
      await dragEvent(page, { type: 'drop', paths: [`/x/${name}.txt`, `/x/${name}.one`] });
      await page.waitForSelector('#drop-msg .info');
      await look('a drop with a choice');
      await queueDialogs(page, input);
      await page.click('#dropzone');
      await page.waitForSelector('#scan-btn:not([disabled])');
      assert.deepEqual(await isolatedIn(page, '#dropzone .chosen'), [true]);
      await look('the chosen file');

      // Scan: the working screen, then the preview with the name as file, page, line and attachment.
      const report = r.report({
        source_path: input,
        pages: [r.page(1, name, `${name} 42`), r.page(2, `Notes 3 ${name}`)],
        recovered_char_count: 176,
        attachments: [{ ...r.picture(1), file_name: `${name}.png` }],
      });
      await answer(page, 'run_quarve', { hold: true, resolve: r.answer(report) });
      await answer(page, 'make_thumbnails', { resolve: [] });
      await page.click('#scan-btn');
      await page.waitForSelector('.spinner');
      await look('scanning');
      await page.evaluate(() => window.__fake.release());
      await page.waitForSelector('.export-card');
      assert.deepEqual(await isolatedIn(page, '.headline'), [true]);
      assert.match(await page.locator('.headline').innerText(), /”: 2 pages, 176 characters of note text, 1 attachment\.$/);
      await look('the preview');
      if (kind === 'a right-to-left override') await page.screenshot({ path: `${ARTIFACTS}/preview-rtl-name.png` });

      // Export: the working screen, then the done screen naming the folder, what the export
      // holds and the numbered notebook it wrote there.
      await queueDialogs(page, folder);
      const written = { files: 4, notebook: `${folder}/index (2).html`, text: `${folder}/recovered-notes (2).txt` };
      await answer(page, 'run_quarve', { hold: true, resolve: r.answer(report, { exportDir: folder, written }) });
      await page.click('#export-btn');
      await page.waitForSelector('.spinner');
      await look('exporting');
      await page.evaluate(() => window.__fake.release());
      await page.waitForSelector('.done-banner');
      assert.deepEqual(await isolatedIn(page, '.done-summary, .done-folder, .done-notebook'), [true, true, true]);
      assert.match(await page.locator('.done-summary').innerText(), /”: 2 pages and 1 attachment — 4 files written\.$/);
      await look('done');

      // Errors that name the file or folder: a refused scan, and an export whose console names the file.
      await page.click('#reset-btn');
      await queueDialogs(page, input);
      await page.click('#dropzone');
      await page.waitForSelector('#scan-btn:not([disabled])');
      await answer(page, 'run_quarve', { reject: `The chosen item no longer exists: ${input}` });
      await page.click('#scan-btn');
      await page.waitForSelector('.friendly-error');
      assert.deepEqual(await isolatedIn(page, '.friendly-error p:first-of-type'), [true]);
      await look('a refused scan');
      await page.click('#reset-btn');
      await queueDialogs(page, input);
      await page.click('#dropzone');
      await page.waitForSelector('#scan-btn:not([disabled])');
      await answer(page, 'run_quarve', { resolve: r.answer(report) });
      await page.click('#scan-btn');
      await page.waitForSelector('.export-card');
      // What the engine itself prints for a file that is not there, in its console's form.
      const engine = spawnSync(ENGINE, ['-f', input], { encoding: 'utf8' });
      assert.equal(engine.status, 2, engine.stderr);
      const missing = { ...r.answer(''), exitCode: 2, stdout: engine.stdout };
      await queueDialogs(page, folder);
      await answer(page, 'run_quarve', { reject: `Could not create the export folder in ${folder}: Permission denied` }, { resolve: missing });
      await page.click('#export-btn');
      await page.waitForSelector('.friendly-error');
      await look('a refused export naming the folder');
      // Exports that fail with answers naming the file or the folder, after a fresh preview.
      const exportFailing = async (failed, screen) => {
        await page.click('#reset-btn');
        await queueDialogs(page, input, folder);
        await page.click('#dropzone');
        await page.waitForSelector('#scan-btn:not([disabled])');
        await answer(page, 'run_quarve', { resolve: r.answer(report) }, { resolve: failed });
        await page.click('#scan-btn');
        await page.waitForSelector('.export-card');
        await page.click('#export-btn');
        await page.waitForSelector('.friendly-error');
        assert.deepEqual(await isolatedIn(page, '.friendly-error p:first-of-type'), [true]);
        await look(screen);
      };
      await exportFailing(missing, 'an export whose console names the file');
      // Stopped part-way: the count after the folder's name stays in its place.
      await exportFailing(
        {
          ...r.answer(report),
          exitCode: 4,
          stderr: `The export could not be written (No space left on device), so it stopped part-way: 7 file(s) of it are in ${folder}, and the rest were not written.\n`,
          written: { files: 7, notebook: null, text: `${folder}/recovered-notes.txt` },
        },
        'an export stopped part-way',
      );

      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
