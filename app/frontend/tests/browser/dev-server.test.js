// The development server against the real engine: the page opened in a plain browser
// scans and exports the development sample through the /__quarve/ routes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { launch, openPage } from './harness.js';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const ENGINE = process.env.PAGEFOLD_ENGINE ?? fileURLToPath(new URL('../../../../build/dev/engine/pagefold', import.meta.url));
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || fileURLToPath(new URL('../../../../../shared/samples/', import.meta.url)));
const SAMPLE = join(SAMPLES, 'tika/testOneNoteEmbeddedImage.one');
const noServer = existsSync(ENGINE) ? false : `needs ${ENGINE}`;
const noSample = noServer || (existsSync(SAMPLE) ? false : `needs the real samples in ${SAMPLES}`);

let server;
let browser;
let base;
before(async () => {
  if (noServer) return;
  process.env.PAGEFOLD_ENGINE = ENGINE;
  process.env.PAGEFOLD_SAMPLE = SAMPLE;
  server = await createServer({ root: ROOT, logLevel: 'warn', server: { port: 0, strictPort: false, hmr: false } });
  await server.listen();
  const address = server.httpServer.address();
  assert.equal(address.address, '127.0.0.1');
  base = `http://127.0.0.1:${address.port}/`;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('scan and export the sample through the development routes', { skip: noSample }, async () => {
  const { page, context, errors } = await openPage(browser, base, { desktop: false });
  await page.click('#dropzone');
  await page.waitForSelector('#scan-btn:not([disabled])');
  assert.equal(await page.locator('#dropzone .chosen').innerText(), SAMPLE);
  await page.click('#scan-btn');
  await page.waitForSelector('.export-card', { timeout: 30000 });
  assert.match(await page.locator('.integrity-card h2').innerText(), /checksum verified/);
  assert.equal(await page.locator('.tally .n').first().innerText(), '3');
  assert.equal(await page.locator('.proof-thumb img').count(), 1);
  assert.ok(await page.locator('.proof-thumb img').evaluate((img) => img.decode().then(() => img.naturalWidth > 0)));

  await page.click('#export-btn');
  await page.waitForSelector('.done-banner', { timeout: 30000 });
  const folder = await page.locator('.done-folder strong').innerText();
  assert.ok(readdirSync(folder).includes('index.html'));
  assert.ok(readdirSync(folder).includes('recovered-notes.txt'));
  // What the done screen says was written is what the export's report and its folder hold.
  const report = JSON.parse(readFileSync(join(ROOT, '../../build/dev-bridge/preview-staging/recovery-report.json'), 'utf8'));
  const onDisk = readdirSync(folder, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile()).length;
  assert.equal(
    await page.locator('.done-summary').innerText(),
    `Exported from “testOneNoteEmbeddedImage.one”: ${report.page_count} pages and ${report.attachments.length} attachment — ${onDisk} files written.`,
  );
  assert.equal(await page.locator('.done-notebook').innerText(), 'Your notebook is “index.html” — it opens in any browser.');
  rmSync(folder, { recursive: true, force: true });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the routes refuse requests from other origins', { skip: noServer }, async () => {
  const post = (headers) =>
    fetch(`${base}__quarve/ping`, { headers }).then((response) => response.status);
  assert.equal(await post({}), 200);
  assert.equal(await post({ Origin: 'http://evil.example' }), 403);
  assert.equal(await post({ 'Sec-Fetch-Site': 'cross-site' }), 403);
});
