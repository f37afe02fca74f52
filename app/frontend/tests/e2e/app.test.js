// The real pagefold-gui window, driven through WebKitWebDriver under Xvfb: choose a real
// section in the native dialog, scan, look at the preview, export into a new folder and
// into one that is not empty, show the folder, files that recover nothing or cannot be
// read, a file that changes while it is exported, and a name written right to left. Needs the
// test build of the app (PAGEFOLD_GUI, default build/dev/app/pagefold-gui-automation) and
// runs under xvfb-run (scripts/test-frontend starts it). Nothing waits a fixed time: each
// step waits for what it needs (a window, a paint, a file) up to its own limit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from './webdriver.js';
import { Screen, visibleWindows, waitFor, windowArea, xdotool } from './x11.js';
import { DROP_OVERRIDE } from '../engine-answers.js';
import { blocksOutOfOrder } from '../reading-order.js';

const REPO = fileURLToPath(new URL('../../../../', import.meta.url));
const GUI = process.env.PAGEFOLD_GUI ?? join(REPO, 'build/dev/app/pagefold-gui-automation');
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || join(REPO, '../shared/samples'));
const PICTURE_SAMPLE = join(SAMPLES, 'tika/testOneNoteEmbeddedImage.one');
const TEXT_SAMPLE = join(SAMPLES, 'joplin/onenote_desktop.one');
const TRUNCATED = join(SAMPLES, 'joplin/truncated/truncated.one');
const LOCKED = join(SAMPLES, 'aspose-net/Locked Pass2.one');
const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? join(REPO, 'build/artifacts');
// Takes pictures of the whole screen, native dialogs included (beside the app's test build).
const SCREEN = join(dirname(GUI), 'pagefold-screen');
const skip =
  !process.env.DISPLAY ? 'needs an X display (run under xvfb-run)' : !existsSync(GUI) ? `needs ${GUI}` : !existsSync(PICTURE_SAMPLE) ? `needs the real samples in ${SAMPLES}` : !existsSync(SCREEN) ? `needs ${SCREEN}` : false;

let home;
let driver;
// Why a file without read permission cannot be shown to the app here, or false.
let unreadable = 'not known yet';
let screen;
let revealLog;
let mainWindows = [];

// The report of the app's latest run, in its run folder: the only one in the working area.
function latestReport() {
  const staging = join(home, 'data/com.brassmoor.pagefold/preview-staging');
  const runs = readdirSync(staging).filter((name) => name.startsWith('run-'));
  assert.equal(runs.length, 1, `one run folder in ${staging}: ${runs.join()}`);
  return JSON.parse(readFileSync(join(staging, runs[0], 'recovery-report.json'), 'utf8'));
}

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'pagefold-page-e2e-'));
  // The folder viewer is a stand-in that writes down what it was asked to show.
  const bin = join(home, 'bin');
  mkdirSync(bin);
  revealLog = join(home, 'revealed.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${revealLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  // A still screen means a finished paint only when no caret blinks and nothing slides.
  mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
  writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), PATH: `${bin}:${process.env.PATH}` };
  mkdirSync(ARTIFACTS, { recursive: true });
  screen = new Screen(SCREEN);
  driver = await WebDriver.start(env);
  await driver.open(appHeldToModes(bin));
  await driver.until("return document.querySelector('#dropzone')", { what: 'the choose screen' });
  mainWindows = await visibleWindows();
});

// Root reads every file whatever its mode, so as root the app runs without the capabilities
// that allow it (the rest of what root may do stays), through a launcher beside the
// folder viewer. Answers the program to start.
function appHeldToModes(bin) {
  const probe = join(home, 'probe');
  writeFileSync(probe, 'x');
  chmodSync(probe, 0o000);
  if (process.getuid() !== 0) {
    unreadable = spawnSync('cat', [probe]).status === 0 && 'a file without read permission is still read here';
    return GUI;
  }
  const held = spawnSync(DROP_OVERRIDE[0], [...DROP_OVERRIDE.slice(1), 'cat', probe]);
  if (held.error || held.status === 0) {
    unreadable = 'running as root, and setpriv could not drop the capability that lets root read any file';
    return GUI;
  }
  unreadable = false;
  const launcher = join(bin, 'pagefold-gui');
  writeFileSync(launcher, `#!/bin/sh\nexec ${DROP_OVERRIDE.join(' ')} '${GUI}' "$@"\n`);
  chmodSync(launcher, 0o755);
  return launcher;
}

after(async () => {
  await driver?.close();
  screen?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Does what opens a native window (a dialog, the question) and answers that window's id.
async function opens(action) {
  const windows = await visibleWindows();
  await action();
  return waitFor(async () => (await visibleWindows()).find((id) => !windows.includes(id)), { what: 'a native window to open', timeout: 30000 });
}

const isOpen = async (id) => (await visibleWindows()).includes(id);

// Keys go where the X focus is, through the XTEST extension, as a user's do. Sent with
// --window to a dialog that closes on the key's press, the release has no window left to go
// to, and the server, holding the key down, repeats it into the app's window.
async function focusWindow(id) {
  await xdotool('windowfocus', '--sync', id);
  await waitFor(async () => (await xdotool('getwindowfocus')).trim() === id, { what: `the focus on window ${id}` });
}

// Presses key in a native window; answers false when the window closed before it had the focus.
async function keyTo(id, key) {
  try {
    await focusWindow(id);
  } catch (error) {
    if (await isOpen(id)) throw error;
    return false;
  }
  await xdotool('key', key);
  return true;
}

// Brings the app back to its choose screen whatever the test before left open, so that one
// failed test does not fail the ones after it: a native window still open is dismissed.
async function startOver() {
  for (const id of await visibleWindows()) {
    if (mainWindows.includes(id)) continue;
    await keyTo(id, 'Escape');
    await waitFor(async () => !(await isOpen(id)), { what: `the native window ${id} left open to close` });
  }
  await driver.script("document.querySelector('#reset-btn')?.click()");
  await driver.until("return document.querySelector('#dropzone')", { what: 'the choose screen' });
}

// Answers a native file or folder dialog the way a user does: type the path, press Enter.
// Each key waits for the dialog to show what the one before did.
async function typeInto(dialog, path) {
  await focusWindow(dialog);
  const area = await windowArea(dialog);
  const drawn = await screen.settled(area, { what: 'the dialog' });
  // The first "/" opens the dialog's location field; what is typed while it opens is lost.
  await keyTo(dialog, 'slash');
  const located = await screen.settled(area, { what: 'the location field', unlike: drawn });
  await focusWindow(dialog);
  await xdotool('type', '--delay', '20', path.replace(/^\//, ''));
  let typed = await screen.settled(area, { what: `${path} in the location field`, unlike: located });
  // The location field's completion may add a "/" to a folder's name; a first Return then
  // only takes that suggestion.
  for (let i = 0; i < 2 && (await keyTo(dialog, 'Return')); i++) {
    await waitFor(async () => !(await isOpen(dialog)) || !(await screen.shot(area)).equals(typed), { what: 'the dialog to take Return' });
    if (!(await isOpen(dialog))) break;
    typed = await screen.settled(area, { what: 'the dialog after Return' });
  }
  await waitFor(async () => !(await isOpen(dialog)), { what: 'the dialog to close', timeout: 20000 });
}

async function answerDialog(opener, path) {
  await typeInto(await opens(() => driver.click(opener)), path);
}

// Keeps a picture of the window (or, with `whole`, of the whole screen, native windows
// included) in the artefacts, taken from X once the page has drawn a frame and the screen
// holds still. It is kept only to be looked at: when it cannot be had, the run says so and
// goes on.
async function shot(name, { whole = false } = {}) {
  const file = `app-${name}.png`;
  try {
    await driver.framed().catch((error) => console.log(`${file}: the page did not confirm a frame (${error.message})`));
    const area = whole ? undefined : await driver.s('GET', '/window/rect', undefined, 10000);
    writeFileSync(join(ARTIFACTS, file), await screen.settled(area, { what: file }));
  } catch (error) {
    console.log(`no screenshot ${file}: ${error.message}`);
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

// Runs fn with the window at its smallest size, 720×560, and gives it back its usual size.
async function atSmallestSize(fn) {
  await driver.s('POST', '/window/rect', { width: 720, height: 560 });
  try {
    await driver.until('return window.innerWidth === 720 && window.innerHeight === 560', { what: 'the page at 720×560' });
    return await fn();
  } finally {
    await driver.s('POST', '/window/rect', { width: 960, height: 760 });
    await driver.until('return window.innerWidth === 960', { what: 'the page at its usual width' });
  }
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
  const report = latestReport();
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
  await atSmallestSize(() => shot('done-720'));

  await driver.click('#reveal-btn');
  await waitFor(() => existsSync(revealLog) && readFileSync(revealLog, 'utf8').endsWith('\n'), { what: `the folder viewer to be asked (${revealLog})` });
  assert.equal(readFileSync(revealLog, 'utf8'), `${folder}\n`);
});

test('a folder with something in it: the question stands over the preview; Escape asks for another folder; OK writes beside what is there', { skip }, async () => {
  await startOver();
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
    await xdotool('mousemove', String(Math.round(win.x + x)), String(Math.round(win.y + y)));
    await xdotool('click', '1');
  };
  const detailsOpen = "return document.querySelector('.integrity-card details').open";
  await clickSummary();
  await driver.until(detailsOpen, { what: '"How we checked" to open' });
  await clickSummary();
  await driver.until("return !document.querySelector('.integrity-card details').open", { what: '"How we checked" to close' });

  const question = await opens(() => exportInto(folder));
  assert.equal((await xdotool('getwindowname', question)).trim(), 'Pagefold');
  // Behind the question the preview is drawn, not the working screen.
  assert.equal(await driver.script("return document.querySelector('main .export-card') !== null && document.querySelector('.spinner') === null"), true);
  await shot('question-over-preview', { whole: true });
  // The message box lives in the shell, not in the page: WebDriver sees no prompt.
  await assert.rejects(driver.alertText(), /no such alert/);
  // It is modal: a real click on the page behind it does nothing.
  await clickSummary();
  assert.ok(await isOpen(question), 'the question is still open');

  // Escape is Cancel: the folder dialog comes back; the same folder is asked about again.
  await focusWindow(question);
  const picker = await opens(() => xdotool('key', 'Escape'));
  assert.ok(!(await isOpen(question)), 'the question closed');
  // The app took the click before the Escape that came after it, so had the click reached
  // the page, the details would be open by now.
  assert.equal(await driver.script(detailsOpen), false);
  const again = await opens(() => typeInto(picker, folder));
  assert.equal(await driver.script("return document.querySelector('main .export-card') !== null"), true);
  assert.equal(readdirSync(folder).length, before);

  // OK (its mnemonic) writes beside what is there.
  await focusWindow(again);
  await xdotool('key', 'alt+o');
  await driver.until("return document.querySelector('.done-banner')", { what: 'the done screen', timeout: 60000 });
  assert.equal(await text('main strong'), folder);
  assert.ok(readdirSync(folder).length > before, readdirSync(folder).join());
  assert.equal(readFileSync(join(folder, 'old.txt'), 'utf8'), 'kept\n');
});

// Files the engine reads to the end yet recovers nothing from: the friendly error says
// why, as the engine's report does, at the smallest window size.
const NOTHING_RECOVERED = [
  {
    name: 'cut-short',
    title: 'a file cut short',
    file: TRUNCATED,
    why: (report) => {
      const cut = report.limitations.find((line) => line.includes(`${statSync(TRUNCATED).size} bytes`));
      assert.ok(cut, report.limitations.join('\n'));
      return `This file doesn't look like a OneNote section inside — it may have been renamed, truncated, or only partly downloaded from OneDrive. ${cut}`;
    },
  },
  {
    name: 'password',
    title: 'a password-protected section',
    file: LOCKED,
    why: (report) => {
      assert.equal(report.has_password_protected_content, true);
      return "This section's notes are password-protected. Pagefold never decrypts anything, so it left them locked — and your original untouched.";
    },
  },
];

for (const { name, title, file, why } of NOTHING_RECOVERED) {
  test(`${title} ends on the friendly error screen, which says why nothing came out`, { skip: skip || (!existsSync(file) && `needs ${file}`) }, async () => {
    await startOver();
    await atSmallestSize(async () => {
      await chooseInDialog(file);
      await driver.click('#scan-btn');
      await driver.until("return document.querySelector('.friendly-error')", { what: 'the error screen', timeout: 60000 });
      assert.equal(await text('.friendly-error h2'), "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.");
      const report = latestReport();
      assert.equal(await text('.friendly-error p'), why(report));
      assert.equal(await driver.script('return document.activeElement.textContent'), await text('.friendly-error h2'));
      await shot(`error-${name}-720`);
    });
  });
}

test('at the smallest window size a long path and file name wrap; nothing scrolls sideways', { skip }, async () => {
  await startOver();
  await atSmallestSize(async () => {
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
  });
});

// A drop as the shell delivers it (the page's drop listener was registered third).
const drop = (path) =>
  driver.script(
    `const bridge = window.__PAGEFOLD_BRIDGE__;
     bridge.__event(3, { event: 'sill://drag-drop', id: 3, payload: { paths: [arguments[0]] } });`,
    path,
  );

async function scanDropped(path, expected) {
  await drop(path);
  await driver.until("return document.querySelector('#dropzone .chosen')", { what: 'the chosen file' });
  await driver.click('#scan-btn');
  await driver.until(`return document.querySelector('${expected}')`, { what: `${expected} after the scan`, timeout: 60000 });
}

const TITLE = "Sorry — I can't open this one yet, and don't worry, I haven't touched your original.";
const READ_ONLY = 'Pagefold only ever reads your original — it never writes to it.';
const CHANGED = "Pagefold didn't change it — it only ever reads your original. Something else was changing the file while I read it.";
const WHY_CHANGED =
  "The file changed while I was reading it, so what I read wouldn't match your notes. Another program may still be saving it (OneNote or a sync app, say) — wait until it has finished, then try again.";
// Words that say the original is as it was.
const UNTOUCHED = /untouched|exactly as it was|nothing has been changed/i;

// What the app cannot read gets its own explanation, and no word about the file's state
// that the run could not check.
const UNREADABLE = [
  {
    name: 'permission',
    title: 'a file without read permission',
    skip: () => unreadable,
    make() {
      const file = join(home, 'Locked away.one');
      writeFileSync(file, readFileSync(TEXT_SAMPLE));
      chmodSync(file, 0o000);
      return file;
    },
    why: "Your account isn't allowed to read this file, so I couldn't open it — that says nothing about what's inside. Give yourself permission to read it (or copy it somewhere you can), then try again.",
  },
  {
    name: 'folder',
    title: 'a folder',
    skip: () => false,
    make() {
      const folder = join(home, 'Notebook.one');
      mkdirSync(join(folder, 'Section.one'), { recursive: true });
      return folder;
    },
    why: "This is a folder, not a section file, even though its name ends like one. Choose a .one section file instead — if this is a notebook's folder, they're inside it.",
  },
];

for (const item of UNREADABLE) {
  test(`${item.title} gets its own explanation`, { skip: skip || (!existsSync(TEXT_SAMPLE) && `needs ${TEXT_SAMPLE}`) }, async (t) => {
    if (item.skip()) return t.skip(item.skip());
    await startOver();
    await atSmallestSize(async () => {
      await scanDropped(item.make(), '.friendly-error');
      assert.deepEqual(await texts('.friendly-error > *'), [TITLE, item.why, READ_ONLY]);
      await shot(`error-${item.name}-720`);
    });
  });
}

// Another program writing to the file while it is exported: in place, as an editor saving
// over it does, and at its end. The export may finish or the engine may refuse the file;
// either way the screen says the file changed, never that it is untouched.
function keepWriting(path, how) {
  const script =
    how === 'in place'
      ? 'import os, sys, struct\nfd = os.open(sys.argv[1], os.O_WRONLY)\nat = os.fstat(fd).st_size - 8\ni = 0\nwhile True:\n    i += 1\n    os.pwrite(fd, struct.pack("<Q", i), at)'
      : 'import os, sys, time\nfd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\nwhile True:\n    os.write(fd, b"x" * 16)\n    time.sleep(0.0001)';
  return spawn('python3', ['-c', script, path], { stdio: 'ignore' });
}

const CHANGING = [
  // The section with room after its end, where the writer's counter goes; the engine reads
  // it as the same section, so the export is written.
  { how: 'in place', file: 'Still saving.one', content: () => Buffer.concat([readFileSync(TEXT_SAMPLE), Buffer.alloc(64)]) },
  { how: 'at its end', file: 'Still growing.one', content: () => readFileSync(TEXT_SAMPLE) },
];

for (const { how, file, content } of CHANGING) {
  test(`a file written to ${how} while it is exported ends on a screen that says it changed`, { skip: skip || (!existsSync(TEXT_SAMPLE) && `needs ${TEXT_SAMPLE}`) }, async () => {
    await startOver();
    const input = join(home, file);
    const original = content();
    writeFileSync(input, original);
    await scanDropped(input, '.export-card');
    assert.match(await text('.integrity-card h2'), /Your original is untouched — checksum verified/);

    const folder = join(home, `Export of ${file}`);
    let writer = null;
    try {
      await atSmallestSize(async () => {
        // The writer starts once the folder dialog is open, so the file grows only a little.
        const dialog = await opens(() => driver.click('#export-btn'));
        writer = keepWriting(input, how);
        await waitFor(() => !readFileSync(input).equals(original), { what: `the writer to change ${input}` });
        await typeInto(dialog, folder);
        await driver.until("return document.querySelector('.done-banner, .friendly-error')", { what: 'the end of the export', timeout: 60000 });
        const said = await text('main');
        assert.doesNotMatch(said, UNTOUCHED);
        if (how === 'in place') {
          assert.equal(await text('.done-banner'), '! Exported — but your original changed while I was reading it');
          assert.equal(await driver.script("return getComputedStyle(document.querySelector('.done-banner')).color"), 'rgb(176, 106, 26)');
          const digests = await texts('.digests dd');
          assert.equal(digests.length, 2);
          assert.ok(digests.every((d) => /^[0-9a-f]{64}$/.test(d)) && digests[0] !== digests[1], digests.join());
          assert.equal(await text('main strong'), folder);
          assert.ok(readdirSync(folder).includes('index.html'), readdirSync(folder).join());
          await shot('done-changed-720');
        } else if (await driver.script("return document.querySelector('.friendly-error') !== null")) {
          assert.deepEqual(await texts('.friendly-error > *'), [TITLE, WHY_CHANGED, CHANGED]);
          await shot('error-changed-720');
        } else {
          assert.equal(await text('.done-banner'), '! Exported — but your original changed while I was reading it');
        }
      });
    } finally {
      writer?.kill('SIGKILL');
    }
  });
}

test('a name written right to left leaves the headline in order', { skip: skip || (!existsSync(TEXT_SAMPLE) && `needs ${TEXT_SAMPLE}`) }, async () => {
  await startOver();
  const input = join(home, 'big\u202Eslips.one');
  writeFileSync(input, readFileSync(TEXT_SAMPLE));
  await atSmallestSize(async () => {
    await scanDropped(input, '.export-card');
    const report = latestReport();
    assert.equal(await driver.script("return document.querySelector('.headline bdi').textContent"), 'big\u202Eslips.one');
    assert.ok((await text('.headline')).endsWith(`”: ${report.page_count} pages, ${report.recovered_char_count} characters of note text, 0 attachments.`));
    assert.deepEqual(await driver.script(`return (${blocksOutOfOrder})()`), []);
    await shot('preview-rtl-name-720');
  });
});
