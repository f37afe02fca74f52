// Benchmark, not run in CI: how long the preview takes to appear after the scan's answer
// for a report of 10,000 pages and 1,000 attachments, and the size of the built script
// and stylesheet. Run after a build: node tests/browser/bench.mjs [dist folder]
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer, launch, openPage, queueDialogs, serve } from './harness.js';
import * as r from '../unit/reports.js';

const dist = process.argv[2] ?? fileURLToPath(new URL('../../../dist/', import.meta.url));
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
const times = [];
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
    await page.evaluate((detail) => {
      window.__measureLayout = detail;
      const parse = JSON.parse;
      window.__parseMs = 0;
      JSON.parse = (...a) => { const t = performance.now(); try { return parse(...a); } finally { window.__parseMs += performance.now() - t; } };
      const inner = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
      window.__htmlMs = 0;
      Object.defineProperty(Element.prototype, 'innerHTML', { ...inner, set(v) { const t = performance.now(); inner.set.call(this, v); window.__htmlMs += performance.now() - t; } });
      new MutationObserver((_, observer) => {
        if (document.querySelector('.export-card')) {
          window.__shownAt = performance.now();
          if (window.__measureLayout) {
            // Lay everything out now, the sections that would wait for the screen included.
            for (const section of document.querySelectorAll('.preview-section')) section.style.contentVisibility = 'visible';
            document.body.offsetHeight;
            window.__laidOutAt = performance.now();
          }
          observer.disconnect();
        }
      }).observe(document.getElementById('app'), { childList: true });
      window.__fake.release();
    }, Boolean(process.env.BENCH_DETAIL));
    await page.waitForFunction(() => window.__shownAt !== undefined);
    // Include layout and paint of the new content, not only the markup swap.
    const ms = await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - window.__fake.resolvedAt)))),
    );
    times.push(ms);
    if (process.env.BENCH_DETAIL) console.log(await page.evaluate(() => ({ layout: window.__laidOutAt - window.__shownAt, parse: window.__parseMs, html: window.__htmlMs, shown: window.__shownAt - window.__fake.resolvedAt })), ms);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}
times.sort((a, b) => a - b);
const assets = join(dist, 'assets');
const sizeOf = (pattern) =>
  readdirSync(assets)
    .filter((name) => pattern.test(name))
    .reduce((sum, name) => sum + statSync(join(assets, name)).size, 0);
const script = sizeOf(/^index-.*\.js$/);
const style = sizeOf(/^index-.*\.css$/);
console.log(`report: ${(JSON.stringify(report).length / 1048576).toFixed(1)} MB of JSON, 10000 pages, 1000 attachments`);
console.log(`answer to preview shown (ms, ${RUNS} runs): min ${times[0].toFixed(1)}, median ${times[RUNS >> 1].toFixed(1)}, max ${times.at(-1).toFixed(1)}`);
console.log(`built script ${script} B + stylesheet ${style} B = ${script + style} B (${((script + style) / 1024).toFixed(1)} KB)`);
