// The real pagefold-gui window, driven through WebKitWebDriver under Xvfb: choose a real
// section in the native dialog, scan, look at the preview, export into a new folder and
// into one that is not empty, show the folder, and an unreadable file. Needs the test
// build of the app (PAGEFOLD_GUI, default build/dev/app/pagefold-gui-automation) and
// runs under xvfb-run (scripts/test-frontend starts it).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from './webdriver.js';

const REPO = fileURLToPath(new URL('../../../../', import.meta.url));
const GUI = process.env.PAGEFOLD_GUI ?? join(REPO, 'build/dev/app/pagefold-gui-automation');
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || join(REPO, '../shared/samples'));
const PICTURE_SAMPLE = join(SAMPLES, 'tika/testOneNoteEmbeddedImage.one');
const TEXT_SAMPLE = join(SAMPLES, 'joplin/onenote_desktop.one');
const TRUNCATED = join(SAMPLES, 'joplin/truncated/truncated.one');
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? join(REPO, 'build/artifacts');
// Takes pictures of the whole screen, native dialogs included (beside the app's test build).
const SCREEN = join(dirname(GUI), 'pagefold-screen');
const skip =
  !process.env.DISPLAY ? 'needs an X display (run under xvfb-run)' : !existsSync(GUI) ? `needs ${GUI}` : !existsSync(PICTURE_SAMPLE) ? `needs the real samples in ${SAMPLES}` : !existsSync(SCREEN) ? `needs ${SCREEN}` : false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const xdotool = (...args) => {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
};
const visibleWindows = () => xdotool('search', '--onlyvisible', '--name', '.').split('\n').filter(Boolean);

let home;
let driver;
let revealLog;

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'pagefold-page-e2e-'));
  // The folder viewer is a stand-in that writes down what it was asked to show.
  const bin = join(home, 'bin');
  mkdirSync(bin);
  revealLog = join(home, 'revealed.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${revealLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), PATH: `${bin}:${process.env.PATH}` };
  mkdirSync(ARTIFACTS, { recursive: true });
  driver = await WebDriver.start(env);
  await driver.open(GUI);
  await driver.until("return document.querySelector('#dropzone')", { what: 'the choose screen' });
});

after(async () => {
  await driver?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Does what opens a native window (a dialog, the question) and answers that window's id.
async function opens(action) {
  const windows = visibleWindows();
  await action();
  let opened;
  for (let i = 0; i < 100 && !opened; i++) {
    opened = visibleWindows().find((id) => !windows.includes(id));
    if (!opened) await sleep(100);
  }
  assert.ok(opened, 'a native window opened');
  return opened;
}

// Answers a native file or folder dialog the way a user does: type the path, press Enter.
async function typeInto(dialog, path) {
  // Give the dialog time to map its widgets and take the focus before typing.
  await sleep(1000);
  xdotool('windowfocus', '--sync', dialog);
  // The first "/" opens the dialog's location field; what is typed while it opens is lost.
  xdotool('type', '--window', dialog, '/');
  await sleep(700);
  xdotool('type', '--window', dialog, '--delay', '20', path.replace(/^\//, ''));
  await sleep(500);
  // The location field's completion may add a "/" to a folder's name; a first Return then
  // only takes that suggestion.
  for (let i = 0; i < 2 && visibleWindows().includes(dialog); i++) {
    xdotool('key', '--window', dialog, 'Return');
    await sleep(700);
  }
  for (let i = 0; i < 50 && visibleWindows().includes(dialog); i++) await sleep(100);
  assert.ok(!visibleWindows().includes(dialog), 'the dialog closed');
}

async function answerDialog(opener, path) {
  await typeInto(await opens(() => driver.click(opener)), path);
}

// Without GPU compositing the web view answers a snapshot only once it paints again, so a
// tiny animation keeps it painting while the screenshot is taken.
async function shot(name) {
  await driver.script(`const tick = document.createElement('div');
    tick.id = 'e2e-tick';
    tick.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:.02;animation:spin .8s linear infinite';
    document.body.appendChild(tick);`);
  try {
    writeFileSync(join(ARTIFACTS, `app-${name}.png`), await driver.screenshot());
  } finally {
    await driver.script("document.getElementById('e2e-tick')?.remove()");
  }
}

const text = (selector) => driver.script('const e = document.querySelector(arguments[0]); return e && e.textContent;', selector);
const texts = (selector) => driver.script('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);

async function chooseInDialog(path) {
  await answerDialog('#dropzone', path);
  await driver.until("return document.querySelector('#scan-btn:not([disabled])')", { what: 'a chosen file' });
  assert.equal(await text('#dropzone .chosen'), path);
  // The native dialog gave the focus back to the page's next step.
  assert.equal(await driver.script('return document.activeElement.id'), 'scan-btn');
}

async function exportInto(folder) {
  await answerDialog('#export-btn', folder);
}

test('choose, scan, preview, export, show the folder', { skip }, async () => {
  await shot('choose');
  assert.equal(await driver.script('return document.title'), 'Pagefold — recover your OneNote notes');
  assert.doesNotMatch(await text('footer'), /Development preview/);
  assert.equal(await driver.script("return getComputedStyle(document.querySelector('.step-label')).color"), 'rgb(122, 63, 157)');
  await chooseInDialog(PICTURE_SAMPLE);
  await driver.click('#scan-btn');
  await driver.until("return document.querySelector('.export-card')", { what: 'the preview', timeout: 60000 });

  assert.match(await text('.integrity-card h2'), /Your original is untouched — checksum verified \(SHA-256 [0-9a-f]{12}… identical/);
  const report = JSON.parse(readFileSync(join(home, 'data/com.brassmoor.pagefold/preview-staging/recovery-report.json'), 'utf8'));
  assert.deepEqual(await texts('.tally .n'), [String(report.page_count), String(report.recovered_char_count), String(report.attachments.length)]);
  assert.equal((await texts('.preview-section table'))[0] !== undefined, true);
  assert.equal(await driver.script("return document.querySelector('table tbody').rows.length"), report.pages.length);
  const pictures = await driver.until(
    "const imgs = [...document.querySelectorAll('.proof-thumb img')]; return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0) && imgs.length",
    { what: 'decoded thumbnails' },
  );
  assert.equal(pictures, report.attachments.filter((a) => a.written_as === 'preview-thumbnail').length);
  await shot('preview');
  await driver.script("document.querySelector('.proof-block').scrollIntoView()");
  await shot('preview-pictures');

  const folder = join(home, 'Recovered notes');
  mkdirSync(folder);
  await exportInto(folder);
  await driver.until("return document.querySelector('.done-banner')", { what: 'the done screen', timeout: 60000 });
  assert.equal(await text('main strong'), folder);
  // Exported from a preview scrolled down to its pictures: the done screen shows from its top.
  assert.deepEqual(await driver.script("return [window.scrollY, document.activeElement.classList.contains('done-banner')]"), [0, true]);
  const written = readdirSync(folder);
  assert.ok(written.includes('index.html') && written.includes('recovered-notes.txt') && written.includes('attachments'), written.join());
  await shot('done');

  await driver.click('#reveal-btn');
  for (let i = 0; i < 50 && !existsSync(revealLog); i++) await sleep(100);
  assert.equal(readFileSync(revealLog, 'utf8'), `${folder}\n`);
});

test('a folder with something in it: the question stands over the preview; Escape asks for another folder; OK writes beside what is there', { skip }, async () => {
  await driver.click('#reset-btn');
  await driver.until("return document.querySelector('#dropzone .icon')");
  // A drop as the shell delivers it: the page's four drag listeners were registered first,
  // in the order enter, over, drop, leave.
  await driver.script(
    `const bridge = window.__PAGEFOLD_BRIDGE__;
     bridge.__event(1, { event: 'sill://drag-enter', id: 1, payload: { paths: arguments[0] } });
     bridge.__event(3, { event: 'sill://drag-drop', id: 3, payload: { paths: arguments[0] } });`,
    ['/tmp/notes.txt', TEXT_SAMPLE],
  );
  await driver.until("return document.querySelector('#drop-msg .info')", { what: 'the choice note' });
  assert.equal(await text('#dropzone .chosen'), TEXT_SAMPLE);
  await driver.click('#scan-btn');
  await driver.until("return document.querySelector('.export-card')", { what: 'the preview', timeout: 60000 });

  const folder = join(home, 'Old notes');
  mkdirSync(folder);
  writeFileSync(join(folder, 'old.txt'), 'kept\n');
  const before = readdirSync(folder).length;

  // A real click on "How we checked" opens its details, while nothing stands in front of the page.
  const clickSummary = async () => {
    const win = await driver.s('GET', '/window/rect');
    const [x, y] = await driver.script("const b = document.querySelector('.integrity-card summary').getBoundingClientRect(); return [b.x + 10, b.y + b.height / 2];");
    xdotool('mousemove', String(Math.round(win.x + x)), String(Math.round(win.y + y)));
    xdotool('click', '1');
    await sleep(500);
  };
  await clickSummary();
  assert.equal(await driver.script("return document.querySelector('.integrity-card details').open"), true);
  await clickSummary();

  const question = await opens(() => exportInto(folder));
  assert.equal(xdotool('getwindowname', question).trim(), 'Pagefold');
  // Behind the question the preview is drawn, not the working screen.
  assert.equal(await driver.script("return document.querySelector('main .export-card') !== null && document.querySelector('.spinner') === null"), true);
  await sleep(500);
  execFileSync(SCREEN, ['shot', join(ARTIFACTS, 'app-question-over-preview.png')]);
  // The message box lives in the shell, not in the page: WebDriver sees no prompt.
  await assert.rejects(driver.alertText(), /no such alert/);
  // It is modal: a real click on the page behind it does nothing.
  await clickSummary();
  assert.equal(await driver.script("return document.querySelector('.integrity-card details').open"), false);
  assert.ok(visibleWindows().includes(question), 'the question is still open');

  // Escape is Cancel: the folder dialog comes back; the same folder is asked about again.
  xdotool('windowfocus', '--sync', question);
  const picker = await opens(() => xdotool('key', 'Escape'));
  assert.ok(!visibleWindows().includes(question), 'the question closed');
  const again = await opens(() => typeInto(picker, folder));
  assert.equal(await driver.script("return document.querySelector('main .export-card') !== null"), true);
  assert.equal(readdirSync(folder).length, before);

  // OK (its mnemonic) writes beside what is there.
  xdotool('windowfocus', '--sync', again);
  xdotool('key', 'alt+o');
  await driver.until("return document.querySelector('.done-banner')", { what: 'the done screen', timeout: 60000 });
  assert.equal(await text('main strong'), folder);
  assert.ok(readdirSync(folder).length > before, readdirSync(folder).join());
  assert.equal(readFileSync(join(folder, 'old.txt'), 'utf8'), 'kept\n');
});

test('a file cut short ends on the friendly error screen, which says so with its byte counts', { skip }, async () => {
  await driver.click('#reset-btn');
  await driver.until("return document.querySelector('#dropzone .icon')");
  await chooseInDialog(TRUNCATED);
  await driver.click('#scan-btn');
  await driver.until("return document.querySelector('.friendly-error')", { what: 'the error screen', timeout: 60000 });
  assert.equal(await text('.friendly-error h2'), "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.");
  const report = JSON.parse(readFileSync(join(home, 'data/com.brassmoor.pagefold/preview-staging/recovery-report.json'), 'utf8'));
  const cut = report.limitations.find((line) => line.includes(`${statSync(TRUNCATED).size} bytes`));
  assert.ok(cut, report.limitations.join('\n'));
  assert.equal(
    await text('.friendly-error p'),
    `This section file stops partway through — it may have been renamed from an unfinished copy, truncated, or only partly downloaded from OneDrive. ${cut}`,
  );
  assert.equal(await driver.script('return document.activeElement.textContent'), await text('.friendly-error h2'));
  await shot('error');
});

test('at the smallest window size a long path and file name wrap; nothing scrolls sideways', { skip }, async () => {
  await driver.click('#reset-btn');
  await driver.until("return document.querySelector('#dropzone .icon')");
  await driver.s('POST', '/window/rect', { width: 720, height: 560 });
  try {
    assert.equal(await driver.until('return window.innerWidth === 720 && window.innerWidth'), 720);
    // A file name may not pass 255 bytes, so the path carries the rest: 300 characters and
    // more, none of them a space.
    const folder = join(home, 'Synced-Notebooks_'.repeat(4));
    mkdirSync(folder, { recursive: true });
    const input = join(folder, `${'Quarterly_meeting_notes-exported_from_OneDrive-'.repeat(6).slice(0, 251)}.one`);
    writeFileSync(input, readFileSync(TEXT_SAMPLE));
    assert.ok(input.length >= 300, `${input.length}`);
    await driver.script(
      `const bridge = window.__PAGEFOLD_BRIDGE__;
       bridge.__event(3, { event: 'sill://drag-drop', id: 3, payload: { paths: [arguments[0]] } });`,
      input,
    );
    await driver.until("return document.querySelector('#dropzone .chosen')", { what: 'the chosen file' });
    const fits = () =>
      driver.script(`const doc = document.documentElement;
        const spilling = [...document.querySelectorAll('main section.card')].filter((c) => c.scrollWidth > c.clientWidth).length;
        return { scroll: doc.scrollWidth, client: doc.clientWidth, spilling };`);
    assert.deepEqual(await fits(), { scroll: 720, client: 720, spilling: 0 });
    await driver.click('#scan-btn');
    await driver.until("return document.querySelector('.export-card')", { what: 'the preview', timeout: 60000 });
    assert.match(await text('.headline'), /^Read “Quarterly_meeting_notes/);
    assert.deepEqual(await fits(), { scroll: 720, client: 720, spilling: 0 });
    await shot('preview-720-long-name');
  } finally {
    await driver.s('POST', '/window/rect', { width: 960, height: 760 });
  }
});
