// What the real window says, held against what is on disk after each run: two windows sharing
// one data folder at once; a section replaced, appended to or deleted between its preview and
// its export; an export folder that fills up, is made read-only or is removed part-way; a
// second export into one folder and an export into the section's own folder; a drop of
// several files. Every expected name, number and checksum comes from the files themselves
// (their checksums, what is in the folder, what the engine finds in a section run on its own),
// never from a copy of the app's words; and words that claim the original is as it was, or
// that the app is to blame, must be absent where the facts do not give them.
//
// Runs under xvfb-run (scripts/test-frontend starts it) with the app's test build and its
// helpers beside it. The app runs in a mount namespace of its own, where a small file system
// is mounted for the export that fills it; its files are read through /proc/<pid>/root. The
// two windows preview a section padded to 512 MiB and a small one, a fraction of a second
// apart, PAGEFOLD_TWO_WINDOW_ROUNDS times (5 unless given; give more for a longer run:
//   PAGEFOLD_TWO_WINDOW_ROUNDS=100 xvfb-run -a -s "-screen 0 1600x1000x24" \
//     node --test --test-name-pattern='two windows' tests/e2e/on-disk.test.js
// from app/frontend).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  appendFileSync,
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { Screen, sleep, visibleWindows, waitFor, xdotool } from './x11.js';
import { AppWindow, DIALOG_TEXT, DRAG_SOURCE, ENGINE, GUI, SAMPLES, SCREEN, appProcesses, focusWindow, missingForWindows, prepareHome, revealed } from './window.js';
import { countsOf, digestOf, engineCounts, filesBelow, latestReport } from './disk.js';

const PICTURE_SAMPLE = join(SAMPLES, 'tika/testOneNoteEmbeddedImage.one');
const TEXT_SAMPLE = join(SAMPLES, 'joplin/onenote_desktop.one');
const MAKE_SECTION = join(dirname(ENGINE), 'make_demo_section');
const skip =
  missingForWindows(DIALOG_TEXT, DRAG_SOURCE, ENGINE) ||
  ([PICTURE_SAMPLE, TEXT_SAMPLE].every(existsSync) ? false : `needs the real samples in ${SAMPLES}`);
const ROUNDS = Number(process.env.PAGEFOLD_TWO_WINDOW_ROUNDS || 5);

// Words that say the original is as it was, and words that put the blame on the app.
const UNTOUCHED = /untouched|exactly as it was|nothing has been changed/i;
const OUR_SIDE = /on our side/i;

let home;
let env;
let screen;
let win;
let driver;
let pid;
let revealLog;
let dialogLog;
let scratch = null;
// The small file system mounted in the app's namespace, or why there is none.
let smallDisk = null;
let noSmallDisk = 'not known yet';
// A section of 4,000 pages, made by the engine's fixture tool, or why there is none.
let manyPages = null;
let noManyPages = 'not made';

before(async () => {
  if (skip) return;
  home = mkdtempSync(join(tmpdir(), 'pagefold-disk-e2e-'));
  const prepared = prepareHome(home);
  revealLog = prepared.revealLog;
  dialogLog = join(home, 'dialogs.txt');
  env = { ...prepared.env, GTK_MODULES: DIALOG_TEXT, PAGEFOLD_DIALOG_TEXT: dialogLog };
  // The engine reads a private copy of each section; the padded one goes to memory, not to disk.
  if (existsSync('/dev/shm')) {
    scratch = mkdtempSync('/dev/shm/pagefold-disk-e2e-');
    env.TMPDIR = scratch;
  }
  if (existsSync(MAKE_SECTION)) {
    manyPages = join(home, 'Many pages.one');
    const made = spawnSync(MAKE_SECTION, ['--big', manyPages, '8'], { encoding: 'utf8' });
    if (made.status !== 0) [manyPages, noManyPages] = [null, `${MAKE_SECTION} failed: ${made.stderr}`];
  } else {
    noManyPages = `needs ${MAKE_SECTION}`;
  }
  screen = new Screen(SCREEN);
  win = await AppWindow.open(launcher(prepared.bin), env, screen);
  driver = win.driver;
  [pid] = appProcesses(home);
});

// The app in a mount namespace of its own with an 8 MiB file system at `smallDisk`, where it
// can be mounted; the app itself otherwise.
function launcher(bin) {
  const folder = join(home, 'Small disk');
  mkdirSync(folder);
  const mount = ['unshare', '-m', '--propagation', 'private', '--', 'sh', '-c', 'mount -t tmpfs -o size=8m tmpfs "$0" && exec "$@"', folder];
  const probe = spawnSync(mount[0], [...mount.slice(1), 'true'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    noSmallDisk = `no file system of its own can be mounted here (${probe.error?.message ?? probe.stderr.trim()})`;
    return GUI;
  }
  [smallDisk, noSmallDisk] = [folder, false];
  const file = join(bin, 'pagefold-gui');
  writeFileSync(file, `#!/bin/sh\nexec ${mount.map((arg) => `'${arg}'`).join(' ')} '${GUI}' "$@"\n`);
  chmodSync(file, 0o755);
  return file;
}

after(async () => {
  await win?.close();
  screen?.close();
  if (home) rmSync(home, { recursive: true, force: true });
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const dataHome = () => join(home, 'data');
const untilEnd = (what) => driver.until("return document.querySelector('.done-banner, .friendly-error')", { what, timeout: 120000 });
// The numbers of a sentence after the name it isolates.
const numbersAfterName = (sentence, name) => sentence.slice(sentence.indexOf(name) + name.length).match(/\d+/g)?.map(Number) ?? [];

async function waitRevealed(count) {
  return waitFor(() => revealed(revealLog).length >= count && revealed(revealLog), { what: `the folder viewer to be asked (${revealLog})` });
}

// ---- two windows ----

test('two windows sharing one data folder preview two files at once: each shows its own name, checksum and counts', { skip }, async () => {
  await win.startOver();
  const large = join(home, 'Large.one');
  copyFileSync(PICTURE_SAMPLE, large);
  truncateSync(large, 512 * 1024 * 1024);
  const small = join(home, 'Small.one');
  copyFileSync(TEXT_SAMPLE, small);
  const facts = new Map([large, small].map((path) => [path, { digest: digestOf(path), counts: engineCounts(path) }]));
  assert.notDeepEqual(facts.get(large).counts, facts.get(small).counts);

  const usual = await driver.s('GET', '/window/rect');
  const other = await AppWindow.open(GUI, env, screen);
  try {
    win.mainWindows = other.mainWindows = await visibleWindows();
    // Side by side, for the picture.
    await driver.s('POST', '/window/rect', { x: 0, y: 0, width: 790, height: 760 });
    await other.driver.s('POST', '/window/rect', { x: 810, y: 0, width: 790, height: 760 });
    for (let round = 0; round < ROUNDS; round++) {
      const [first, second] = round % 2 === 0 ? [win, other] : [other, win];
      const runs = [
        [first, large],
        [second, small],
      ];
      for (const [w, path] of runs) {
        await w.startOver();
        await w.drop(path);
        await w.driver.until("return document.querySelector('#dropzone .chosen')?.textContent === arguments[0]", { what: `${path} chosen` }, path);
      }
      await first.driver.click('#scan-btn');
      // The second starts a fraction of a second after the first, a different one each round.
      await sleep(100 + ((round * 137) % 400));
      await second.driver.click('#scan-btn');
      assert.ok(await first.driver.script("return document.querySelector('.spinner') !== null"), `round ${round}: the large file's scan had ended before the small one's began`);
      for (const [w, path] of runs) {
        await w.driver.until("return document.querySelector('.export-card, .friendly-error')", { what: `the preview of ${path}`, timeout: 120000 });
        const { digest, counts } = facts.get(path);
        const headline = await w.text('.headline');
        const shown = `round ${round}, ${basename(path)}: ${headline} ${await w.text('.integrity-card h2')}`;
        assert.equal(await w.text('.headline bdi'), basename(path), shown);
        assert.deepEqual(numbersAfterName(headline, basename(path)), [counts.pages, counts.characters, counts.attachments], shown);
        assert.deepEqual((await w.texts('.tally .n')).map(Number), [counts.pages, counts.characters, counts.attachments], shown);
        assert.ok((await w.text('.integrity-card h2')).includes(`SHA-256 ${digest.slice(0, 12)}…`), shown);
      }
    }
    await win.shot('two-windows', { whole: true });
  } finally {
    // Closed, it has ended, and its run folder is left for this window's next run to clear.
    await other.close();
    await driver.s('POST', '/window/rect', usual);
  }
});

// ---- the file between its preview and its export ----

const BETWEEN = [
  {
    name: 'replaced by another section of the same name',
    file: 'Replaced.one',
    change: (path) => {
      copyFileSync(TEXT_SAMPLE, `${path}.new`);
      renameSync(`${path}.new`, path);
    },
    shot: 'done-changed-since-preview',
  },
  { name: 'appended to', file: 'Appended.one', change: (path) => appendFileSync(path, Buffer.alloc(4096, 0x20)) },
];

for (const { name, file, change, shot } of BETWEEN) {
  test(`a section ${name} after its preview: the done screen warns with both checksums and counts what was exported`, { skip }, async () => {
    await win.startOver();
    const input = join(home, file);
    copyFileSync(PICTURE_SAMPLE, input);
    const atPreview = digestOf(input);
    await win.scanDropped(input, '.export-card');
    assert.ok((await win.text('.integrity-card h2')).includes(atPreview.slice(0, 12)));
    change(input);
    const now = digestOf(input);

    const folder = join(home, `Export of ${file}`);
    await win.exportInto(folder);
    await untilEnd('the end of the export');
    const said = await win.text('main');
    assert.ok(await driver.script("return document.querySelector('.done-banner.warn') !== null"), said);
    assert.doesNotMatch(said, UNTOUCHED);
    assert.deepEqual(await win.texts('.digests dd'), [atPreview, now]);
    assert.equal(digestOf(input), now, 'the export left the file as it found it');

    // What was exported is the file as it is now: its report, the engine's own count of it,
    // and the folder's files.
    const counts = countsOf(latestReport(dataHome()));
    assert.deepEqual(counts, engineCounts(input));
    const summary = await win.text('.done-summary');
    assert.equal(await win.text('.done-summary bdi'), file);
    assert.deepEqual(numbersAfterName(summary, file), [counts.pages, counts.attachments, filesBelow(folder).length], summary);
    if (shot) await win.shot(shot);
  });
}

// ---- a file that is gone ----

const GONE = [
  {
    name: 'deleted after its preview, then exported',
    async run(input, folder) {
      copyFileSync(PICTURE_SAMPLE, input);
      await win.scanDropped(input, '.export-card');
      unlinkSync(input);
      await win.exportInto(folder);
    },
  },
  {
    name: 'dropped as a link to a file that is gone, then scanned',
    async run(input) {
      symlinkSync(join(home, 'Gone away.one'), input);
      await win.scanDropped(input, '.friendly-error');
    },
  },
];

for (const [at, { name, run }] of GONE.entries()) {
  test(`a section ${name}: the screen says the file is not there, and nothing about its state or the app's fault`, { skip }, async () => {
    await win.startOver();
    const input = join(home, `Gone ${at}.one`);
    const folder = join(home, `Export of gone ${at}`);
    await run(input, folder);
    await untilEnd('the end of the run');
    assert.equal(await driver.script("return document.querySelector('.friendly-error') !== null"), true);
    const said = await win.text('main');
    assert.ok(said.includes(input), said);
    assert.doesNotMatch(said, UNTOUCHED);
    assert.doesNotMatch(said, OUR_SIDE);
    assert.deepEqual(filesBelow(folder), []);
  });
}

// ---- an export folder that stops taking files ----

// Waits for the first page file in a folder, then makes the folder refuse new files (as root
// it is made immutable: root writes wherever modes forbid it) or removes it, and says so.
const INTERFERE = `
import fcntl, os, shutil, struct, sys, time
folder, act = sys.argv[1], sys.argv[2]
def has_page():
    try:
        return any(n.endswith('.html') for n in os.listdir(folder))
    except FileNotFoundError:
        return False
while not has_page():
    time.sleep(0.0005)
if act == 'freeze' and os.geteuid() == 0:
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    flags = struct.unpack('i', fcntl.ioctl(fd, 0x80086601, b'\\0' * 4))[0]
    fcntl.ioctl(fd, 0x40086602, struct.pack('i', flags | 0x10))
    os.close(fd)
elif act == 'freeze':
    os.chmod(folder, 0o555)
else:
    os.rename(folder, folder + ' (removed)')
print(act, flush=True)
shutil.rmtree(folder + ' (removed)', ignore_errors=True)
`;

function thaw(folder) {
  if (!existsSync(folder)) return;
  if (process.getuid() === 0) spawnSync('chattr', ['-i', folder]);
  else chmodSync(folder, 0o755);
}

const STOPPED = [
  { name: 'fills up', skip: () => noSmallDisk, folder: () => join(smallDisk, 'Export'), onDisk: (path) => `/proc/${pid}/root${path}` },
  { name: 'is made read-only', act: 'freeze' },
  { name: 'is removed', act: 'remove' },
];

for (const { name, skip: cannot, folder: folderOf, onDisk = (path) => path, act } of STOPPED) {
  test(`an export folder that ${name} part-way: the screen counts the files left in it and shows that folder`, { skip }, async (t) => {
    const why = (cannot && cannot()) || (!manyPages && noManyPages);
    if (why) return t.skip(why);
    await win.startOver();
    await win.scanDropped(manyPages, '.export-card');
    const folder = folderOf ? folderOf() : join(home, `Export that ${name}`);
    const before = digestOf(manyPages);
    let helper = null;
    try {
      let acted = '';
      let helped = false;
      if (act) {
        helper = spawn('python3', ['-c', INTERFERE, folder, act], { stdio: ['ignore', 'pipe', 'inherit'] });
        helper.stdout.on('data', (data) => (acted += data));
        helper.once('exit', () => (helped = true));
      }
      const asked = revealed(revealLog).length;
      await win.exportInto(folder);
      await untilEnd('the end of the export');
      if (act) {
        await waitFor(() => helped, { what: `the folder to be made one that ${name}`, timeout: 30000 });
        assert.equal(acted.trim(), act, `the folder ${name} while the export ran`);
      }

      const said = await win.text('main');
      assert.equal(await driver.script("return document.querySelector('.friendly-error') !== null"), true, said);
      // A file gets its name only once it is whole, so even a folder that froze while a file
      // was being written holds nothing half-made: no name held empty, no temporary file.
      const left = filesBelow(onDisk(folder));
      const held = left.filter((name) => /\.part-\d+$/.test(name) || statSync(join(onDisk(folder), name)).size === 0);
      assert.deepEqual(held, [], 'left half-made');
      const count = Number(/(\d+) files? of it/.exec(said)?.[1]);
      assert.equal(count, left.length, `${said}\n${left.length} files in ${folder}: ${left.slice(0, 5).join(', ')}…`);
      assert.ok(left.length > 0 && said.includes(folder), said);
      assert.doesNotMatch(said, OUR_SIDE);
      assert.equal(digestOf(manyPages), before);
      await win.shot(`error-part-way-${name.replaceAll(' ', '-')}`);

      await driver.click('#reveal-btn');
      assert.equal((await waitRevealed(asked + 1)).at(-1), folder);
    } finally {
      helper?.kill();
      thaw(folder);
    }
  });
}

// ---- exporting where files are already ----

// The backend's answer to an export into `folder` that is not yet confirmed: its refusal.
async function refusalFor(input, folder) {
  const got = await driver.s('POST', '/execute/async', {
    script: `const [inputPath, exportDir, done] = arguments;
      window.__PAGEFOLD_BRIDGE__.invoke('run_quarve', { inputPath, exportDir, phase: 'export', overwriteConfirmed: false })
        .then((v) => done({ ok: v }), (e) => done({ err: e }));`,
    args: [input, folder],
  });
  assert.equal(typeof got.err, 'string', JSON.stringify(got).slice(0, 300));
  return got.err;
}

// What the message boxes showed so far.
const dialogTexts = () => (existsSync(dialogLog) ? readFileSync(dialogLog, 'utf8').split('\x1e\n').slice(0, -1) : []);

// Exports the previewed `input` into `folder`, which holds something: the question must show
// the backend's refusal, name nothing that is not in the folder and never the section
// itself; OK writes. Answers what the folder held before.
async function exportBeside(input, folder) {
  const held = new Map(filesBelow(folder).map((name) => [name, digestOf(join(folder, name))]));
  const refusal = await refusalFor(input, folder);
  const shown = dialogTexts().length;
  const question = await win.opens(() => win.exportInto(folder));
  const text = (await waitFor(() => dialogTexts().length > shown && dialogTexts(), { what: 'the question to be shown' })).at(-1);
  assert.ok(text.startsWith(`${refusal}\n\n`), `${text}\n---\n${refusal}\n${JSON.stringify(filesBelow(folder))}`);
  assert.ok(!text.includes(basename(input)), text);
  // The folder's entry it gives as an example is there.
  const example = /\(for example “([^”]+)”\)/.exec(refusal)?.[1];
  if (example !== undefined) assert.ok(existsSync(join(folder, example)) && example !== basename(input), `${refusal} ${JSON.stringify(filesBelow(folder))}`);
  await focusWindow(question);
  await xdotool('key', 'alt+o');
  await untilEnd('the done screen');
  // Nothing that was there was replaced.
  for (const [name, digest] of held) assert.equal(digestOf(join(folder, name)), digest, name);
  return held;
}

// The notebook the done screen names: its path, checked against the files this export added.
async function notebookShown(folder, made) {
  const name = await win.text('.done-notebook bdi');
  assert.ok(made.includes(name), `${name} among the files this export wrote: ${made.slice(0, 5).join(', ')}…`);
  const summary = await win.text('.done-summary');
  assert.equal(numbersAfterName(summary, await win.text('.done-summary bdi')).at(-1), made.length, summary);
  return join(folder, name);
}

async function opensNotebook(path) {
  const asked = revealed(revealLog).length;
  await driver.click('#notebook-btn');
  assert.equal((await waitRevealed(asked + 1)).at(-1), path);
}

test("exported twice into one folder: the second export names its own notebook, beside the first one's, and opens that one", { skip }, async () => {
  await win.startOver();
  const input = join(home, 'Twice.one');
  copyFileSync(PICTURE_SAMPLE, input);
  const folder = join(home, 'Exported twice');
  await win.scanDropped(input, '.export-card');
  await win.exportInto(folder);
  await untilEnd('the first done screen');
  assert.equal(await notebookShown(folder, filesBelow(folder)), join(folder, 'index.html'));

  await win.startOver();
  await win.scanDropped(input, '.export-card');
  const held = await exportBeside(input, folder);
  const made = filesBelow(folder).filter((name) => !held.has(name));
  const notebook = await notebookShown(folder, made);
  assert.notEqual(notebook, join(folder, 'index.html'));
  // Its pages are this export's files.
  const links = [...readFileSync(notebook, 'utf8').matchAll(/href="([^"#:]+)"/g)].map((m) => decodeURIComponent(m[1]));
  assert.ok(links.length > 0 && links.every((link) => made.includes(link)), `${links.join(', ')} among ${made.join(', ')}`);
  await opensNotebook(notebook);
  await win.shot('done-second-export');
});

test("exported into the section's own folder: the question never names the section; the done screen names and opens the notebook", { skip }, async () => {
  await win.startOver();
  const folder = join(home, 'Own folder');
  mkdirSync(folder);
  const input = join(folder, 'Own section.one');
  copyFileSync(TEXT_SAMPLE, input);
  const digest = digestOf(input);
  await win.scanDropped(input, '.export-card');
  const held = await exportBeside(input, folder);
  assert.deepEqual([...held.keys()], [basename(input)]);
  const notebook = await notebookShown(
    folder,
    filesBelow(folder).filter((name) => !held.has(name)),
  );
  await opensNotebook(notebook);
  assert.equal(digestOf(input), digest);
});

// ---- drops of several files ----

const DROPS = [
  { name: 'a text file and two sections', files: [['notes.txt', null], ['Beta.one', PICTURE_SAMPLE], ['Alpha.one', TEXT_SAMPLE]] },
  { name: 'two sections', files: [['First.one', TEXT_SAMPLE], ['Second.one', PICTURE_SAMPLE]] },
];

for (const { name, files } of DROPS) {
  test(`a drop of ${name}: the note names the one used and the ones not used, and the scan reads the one used`, { skip }, async () => {
    await win.startOver();
    const folder = join(home, `Dropped ${name}`);
    mkdirSync(folder);
    const paths = files.map(([file, from]) => {
      const path = join(folder, file);
      if (from) copyFileSync(from, path);
      else writeFileSync(path, 'not a section\n');
      return path;
    });
    // The first section in the drop's order is the one read.
    const used = paths[files.findIndex(([, from]) => from !== null)];
    const note = await win.dragOnto(paths, () => win.text('#drop-msg .info'));
    assert.ok(note, 'a note over the drop');
    assert.equal(await win.text('#dropzone .chosen'), used);
    const [choice, unused = ''] = note.split(/not used/i);
    assert.ok(choice.includes(`“${basename(used)}”`), note);
    for (const path of paths.filter((p) => p !== used)) assert.ok(unused.includes(`“${basename(path)}”`), `${basename(path)} among those not used: ${note}`);
    assert.ok(!unused.includes(basename(used)), note);

    await driver.click('#scan-btn');
    await driver.until("return document.querySelector('.export-card')", { what: 'the preview', timeout: 60000 });
    const counts = engineCounts(used);
    assert.equal(await win.text('.headline bdi'), basename(used));
    assert.deepEqual(numbersAfterName(await win.text('.headline'), basename(used)), [counts.pages, counts.characters, counts.attachments]);
  });
}
