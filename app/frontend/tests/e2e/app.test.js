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
import { join } from 'node:path';
import { Screen, waitFor, xdotool } from './x11.js';
import { AppWindow, GUI, SAMPLES, SCREEN, focusWindow, isOpen, missingForWindows, prepareHome } from './window.js';
import { latestReport as reportIn, sha256 } from './disk.js';
import { DROP_OVERRIDE } from '../engine-answers.js';
import { blocksOutOfOrder } from '../reading-order.js';

const PICTURE_SAMPLE = join(SAMPLES, 'tika/testOneNoteEmbeddedImage.one');
const TEXT_SAMPLE = join(SAMPLES, 'joplin/onenote_desktop.one');
const TRUNCATED = join(SAMPLES, 'joplin/truncated/truncated.one');
const LOCKED = join(SAMPLES, 'aspose-net/Locked Pass2.one');
const skip = missingForWindows() || (!existsSync(PICTURE_SAMPLE) && `needs the real samples in ${SAMPLES}`);

let home;
let win;
let driver;
// Why a file without read permission cannot be shown to the app here, or false.
let unreadable = 'not known yet';
let screen;
let revealLog;

const latestReport = () => reportIn(join(home, 'data'));

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'pagefold-page-e2e-'));
  const prepared = prepareHome(home);
  revealLog = prepared.revealLog;
  screen = new Screen(SCREEN);
  win = await AppWindow.open(appHeldToModes(prepared.bin), prepared.env, screen);
  driver = win.driver;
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
  await win?.close();
  screen?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const opens = (action) => win.opens(action);
const startOver = () => win.startOver();
const typeInto = (dialog, path) => win.typeInto(dialog, path);
const shot = (name, options) => win.shot(name, options);
const text = (selector) => win.text(selector);
const texts = (selector) => win.texts(selector);
const atSmallestSize = (fn) => win.atSmallestSize(fn);
const exportInto = (folder) => win.exportInto(folder);
const drop = (path) => win.drop(path);
const scanDropped = (path, expected) => win.scanDropped(path, expected);

async function chooseInDialog(path) {
  await win.answerDialog('#dropzone', path);
  await driver.until("return document.querySelector('#scan-btn:not([disabled])')", { what: 'a chosen file' });
  assert.equal(await text('#dropzone .chosen'), path);
  // The native dialog gave the focus back to the page's next step.
  assert.equal(await driver.script('return document.activeElement.id'), 'scan-btn');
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
    const rect = await driver.s('GET', '/window/rect');
    const [x, y] = await driver.script("const b = document.querySelector('.integrity-card summary').getBoundingClientRect(); return [b.x + 10, b.y + b.height / 2];");
    await xdotool('mousemove', String(Math.round(rect.x + x)), String(Math.round(rect.y + y)));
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
          // The writer changed the file after the preview and went on while it was exported:
          // the preview's checksum of the file as it was written here, and the export's two,
          // each of another content.
          const digests = await texts('.digests dd');
          assert.equal(digests.length, 3, digests.join());
          assert.ok(digests.every((d) => /^[0-9a-f]{64}$/.test(d)) && new Set(digests).size === 3, digests.join());
          assert.ok(digests.includes(sha256(original)), `${digests.join()} holds the preview's ${sha256(original)}`);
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
