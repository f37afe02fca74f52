// Benchmark, not run in CI: how long the preview takes to appear after the scan's answer
// for a report of 10,000 pages and 1,000 attachments, and the size of the built script
// and stylesheet. Run after a build: node tests/browser/bench.mjs [dist folder]
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer, launch, openPage, queueDialogs, serve } from './harness.js';
import * as r from '../unit/reports.js';

const dist = process.argv[2] ?? fileURLToPath(new URL('../../../../build/frontend/dist/', import.meta.url));
const RUNS = 7;

const pages = Array.from({ length: 10000 }, (_, i) => r.page(i + 1, `Page ${i + 1} — field notes`, `Line one of page ${i + 1} ${'text '.repeat(30)}\nLine two`));
const attachments = Array.from({ length: 1000 }, (_, i) =>
  i % 2 ? r.picture(i + 1) : { file_name: `attachment-${i + 1}.pdf`, kind: 'PDF', size: 40000 + i, inline_image: false, written_as: 'not-written', written_bytes: 0 },
);
const report = r.report({ pages, attachments, recovered_char_count: 1_700_000, catalogued_objects: [{ reason: 'x' }] });
const scan = r.answer(report);
const THUMB = { dataUrl: 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', width: 240, height: 160 };

const server = await serve(dist);
const browser = await launch();
const runs = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const { page, context } = await openPage(browser, server.url);
    await queueDialogs(page, '/home/ann/Big.one');
    await page.click('#dropzone');
    await page.waitForSelector('#scan-btn:not([disabled])');
    await answer(page, 'run_quarve', { hold: true, resolve: scan });
    await answer(page, 'make_thumbnails', { thumbsFor: THUMB });
    await page.click('#scan-btn');
    await page.waitForFunction(() => window.__fake.pending.length === 1);
    await page.evaluate(() => {
      const parse = JSON.parse;
      window.__parseMs = 0;
      JSON.parse = (...a) => {
        const t = performance.now();
        try {
          return parse(...a);
        } finally {
          window.__parseMs += performance.now() - t;
        }
      };
      // A frame is drawn once its animation-frame callbacks ran; a task queued from one runs after it.
      const afterFrame = (then) => requestAnimationFrame(() => setTimeout(then));
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.export-card')) return;
        observer.disconnect();
        window.__shownAt = performance.now();
        afterFrame(() => {
          window.__framedAt = performance.now();
          afterFrame(() => (window.__settledAt = performance.now()));
        });
      }).observe(document.getElementById('app'), { childList: true });
      window.__fake.release();
    });
    await page.waitForFunction(() => window.__settledAt !== undefined);
    const run = await page.evaluate(() => {
      const since = (t) => t - window.__fake.resolvedAt;
      return { parse: window.__parseMs, markup: since(window.__shownAt), frame: since(window.__framedAt), settled: since(window.__settledAt) };
    });
    runs.push(run);
    if (process.env.BENCH_DETAIL) console.log(JSON.stringify(run));
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
const summary = (key) => {
  const values = runs.map((run) => run[key]).sort((a, b) => a - b);
  return `min ${values[0].toFixed(1)}, median ${values[RUNS >> 1].toFixed(1)}, max ${values.at(-1).toFixed(1)}`;
};
const assets = join(dist, 'assets');
const sizeOf = (pattern) =>
  readdirSync(assets)
    .filter((name) => pattern.test(name))
    .reduce((sum, name) => sum + statSync(join(assets, name)).size, 0);
const script = sizeOf(/^index-.*\.js$/);
const style = sizeOf(/^index-.*\.css$/);
console.log(`report: ${(JSON.stringify(report).length / 1048576).toFixed(1)} MB of JSON, 10000 pages, 1000 attachments`);
console.log(`ms from the scan's answer, ${RUNS} runs:`);
console.log(`  report parsed (JSON.parse alone)     ${summary('parse')}`);
console.log(`  preview markup in place              ${summary('markup')}`);
console.log(`  first frame with the preview drawn   ${summary('frame')}`);
console.log(`  next frame (long lists laid out)     ${summary('settled')}`);
console.log(`built script ${script} B + stylesheet ${style} B = ${script + style} B (${((script + style) / 1024).toFixed(1)} KB)`);
