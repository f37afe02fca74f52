// One pagefold-gui window under WebKitWebDriver, and what the window tests do with it as a
// user would: answer its native dialogs with the keyboard, drop files on it, bring it back to
// its choose screen, keep pictures of it. Several windows may be open at once, each with a
// driver of its own.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from './webdriver.js';
import { visibleWindows, waitFor, windowArea, xdotool } from './x11.js';

export const REPO = fileURLToPath(new URL('../../../../', import.meta.url));
export const GUI = process.env.PAGEFOLD_GUI ?? join(REPO, 'build/dev/app/pagefold-gui-automation');
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
export const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || join(REPO, '../shared/samples'));
export const ENGINE = process.env.PAGEFOLD_ENGINE ?? join(REPO, 'build/dev/engine/pagefold');
export const ARTIFACTS = process.env.PAGEFOLD_ARTIFACTS ?? join(REPO, 'build/artifacts');
// Beside the app's test build: pictures of the whole screen, native dialogs included; a
// window that drags files; the module that tells what a message box shows.
export const SCREEN = join(dirname(GUI), 'pagefold-screen');
export const DRAG_SOURCE = join(dirname(GUI), 'pagefold-drag-source');
export const DIALOG_TEXT = join(dirname(GUI), 'libpagefold-dialog-text.so');

export const isOpen = async (id) => (await visibleWindows()).includes(id);

// Keys go where the X focus is, through the XTEST extension, as a user's do. Sent with
// --window to a dialog that closes on the key's press, the release has no window left to go
// to, and the server, holding the key down, repeats it into the app's window.
export async function focusWindow(id) {
  await xdotool('windowfocus', '--sync', id);
  await waitFor(async () => (await xdotool('getwindowfocus')).trim() === id, { what: `the focus on window ${id}` });
}

// Presses key in a native window; answers false when the window closed before it had the focus.
export async function keyTo(id, key) {
  try {
    await focusWindow(id);
  } catch (error) {
    if (await isOpen(id)) throw error;
    return false;
  }
  await xdotool('key', key);
  return true;
}

// Makes `home` the app's home folder: the folder viewer is a stand-in that writes down what it
// was asked to show, and GTK neither blinks a caret nor slides anything, so that a still screen
// means a finished paint. Answers the app's environment, the stand-in's folder and its log.
export function prepareHome(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin);
  const revealLog = join(home, 'revealed.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${revealLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
  writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n');
  mkdirSync(ARTIFACTS, { recursive: true });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), PATH: `${bin}:${process.env.PATH}` };
  return { env, bin, revealLog };
}

// What the folder viewer was asked to show, one path a line.
export const revealed = (revealLog) => (existsSync(revealLog) ? readFileSync(revealLog, 'utf8').split('\n').filter(Boolean) : []);

// The app processes started for `home` (their HOME), found through /proc.
export function appProcesses(home) {
  const binary = resolve(GUI);
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return found;
}

export class AppWindow {
  constructor(driver, screen) {
    this.driver = driver;
    this.screen = screen;
    // The windows that are not native dialogs: this one's and any other app window open.
    this.mainWindows = [];
  }

  // Starts the app (`binary`, a launcher of it or the test build itself) with `env` and
  // answers its window once the page shows the choose screen.
  static async open(binary, env, screen) {
    const driver = await WebDriver.start(env);
    const win = new AppWindow(driver, screen);
    try {
      await driver.open(binary);
      await driver.until("return document.querySelector('#dropzone')", { what: 'the choose screen', timeout: 60000 });
    } catch (error) {
      await driver.close();
      throw error;
    }
    win.mainWindows = await visibleWindows();
    return win;
  }

  close() {
    return this.driver.close();
  }

  text(selector) {
    return this.driver.script('const e = document.querySelector(arguments[0]); return e && e.textContent;', selector);
  }

  texts(selector) {
    return this.driver.script('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
  }

  // Does what opens a native window (a dialog, the question) and answers that window's id.
  async opens(action) {
    const windows = await visibleWindows();
    await action();
    return waitFor(async () => (await visibleWindows()).find((id) => !windows.includes(id)), { what: 'a native window to open', timeout: 30000 });
  }

  // Brings the app back to its choose screen whatever the test before left open, so that one
  // failed test does not fail the ones after it: a native window still open is dismissed.
  async startOver() {
    for (const id of await visibleWindows()) {
      if (this.mainWindows.includes(id)) continue;
      // GTK maps a 1-pixel helper window of its own after a drag; it is no dialog.
      const { width, height } = await windowArea(id).catch(() => ({ width: 0, height: 0 }));
      if (width <= 1 && height <= 1) continue;
      await keyTo(id, 'Escape');
      await waitFor(async () => !(await isOpen(id)), { what: `the native window ${id} left open to close` });
    }
    await this.driver.script("document.querySelector('#reset-btn')?.click()");
    await this.driver.until("return document.querySelector('#dropzone')", { what: 'the choose screen' });
  }

  // Answers a native file or folder dialog the way a user does: type the path, press Enter.
  // Each key waits for the dialog to show what the one before did.
  async typeInto(dialog, path) {
    await focusWindow(dialog);
    const area = await windowArea(dialog);
    const drawn = await this.screen.settled(area, { what: 'the dialog' });
    // The first "/" opens the dialog's location field; what is typed while it opens is lost.
    await keyTo(dialog, 'slash');
    const located = await this.screen.settled(area, { what: 'the location field', unlike: drawn });
    await focusWindow(dialog);
    await xdotool('type', '--delay', '20', path.replace(/^\//, ''));
    let typed = await this.screen.settled(area, { what: `${path} in the location field`, unlike: located });
    // Where the folder holds one folder, the field may have added its name after the typed
    // path, selected; Delete takes it away again (and does nothing when there is none).
    await keyTo(dialog, 'Delete');
    typed = await this.screen.settled(area, { what: `${path} alone in the location field` });
    // The location field's completion may add a "/" to a folder's name; a first Return then
    // only takes that suggestion.
    for (let i = 0; i < 2 && (await keyTo(dialog, 'Return')); i++) {
      await waitFor(async () => !(await isOpen(dialog)) || !(await this.screen.shot(area)).equals(typed), { what: 'the dialog to take Return' });
      if (!(await isOpen(dialog))) break;
      typed = await this.screen.settled(area, { what: 'the dialog after Return' });
    }
    await waitFor(async () => !(await isOpen(dialog)), { what: 'the dialog to close', timeout: 20000 });
  }

  // Clicks what `selector` finds with the X server's own pointer, as a user does. (On a long
  // page WebDriver's own click can land nowhere: after a preview of thousands of pages it
  // leaves the export button unpressed.)
  async press(selector) {
    await this.driver.script("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", selector);
    await this.driver.framed();
    const [x, y] = await this.driver.script('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', selector);
    const rect = await this.driver.s('GET', '/window/rect');
    await xdotool('mousemove', String(Math.round(rect.x + x)), String(Math.round(rect.y + y)));
    await xdotool('click', '1');
  }

  async answerDialog(opener, path) {
    await this.typeInto(await this.opens(() => this.press(opener)), path);
  }

  // Chooses the export folder in the folder dialog.
  exportInto(folder) {
    return this.answerDialog('#export-btn', folder);
  }

  // Runs fn with the window at its smallest size, 720×560, and gives it back its usual size.
  async atSmallestSize(fn) {
    await this.driver.s('POST', '/window/rect', { width: 720, height: 560 });
    try {
      await this.driver.until('return window.innerWidth === 720 && window.innerHeight === 560', { what: 'the page at 720×560' });
      return await fn();
    } finally {
      await this.driver.s('POST', '/window/rect', { width: 960, height: 760 });
      await this.driver.until('return window.innerWidth === 960', { what: 'the page at its usual width' });
    }
  }

  // A drop as the shell delivers it (the page's drop listener was registered third).
  drop(paths) {
    return this.driver.script(
      `const bridge = window.__PAGEFOLD_BRIDGE__;
       bridge.__event(3, { event: 'sill://drag-drop', id: 3, payload: { paths: arguments[0] } });`,
      [paths].flat(),
    );
  }

  // Drags `paths` from a helper window onto the middle of this window with the X server's own
  // pointer, until dropped() answers something (one more try: a pointer drag through a busy X
  // server can be lost). Answers dropped()'s last answer.
  async dragOnto(paths, dropped) {
    const source = spawn(DRAG_SOURCE, paths, { stdio: 'ignore' });
    const ended = new Promise((done) => source.once('exit', done));
    try {
      await waitFor(async () => (await xdotool('search', '--onlyvisible', '--name', '^pagefold-drag-source$').catch(() => '')).trim(), {
        what: 'the drag source window',
        timeout: 30000,
      });
      const rect = await this.driver.s('GET', '/window/rect');
      const [cx, cy] = [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];
      // The pauses pace the pointer so that the drag protocol sees a drag; they wait for nothing.
      const steps = ['mousemove', '60', '60', 'sleep', '0.3', 'mousedown', '1', 'sleep', '0.2'];
      for (let i = 1; i <= 10; i++) steps.push('mousemove', String(60 + Math.round(((cx - 60) * i) / 10)), String(60 + Math.round(((cy - 60) * i) / 10)), 'sleep', '0.1');
      steps.push('mousemove', String(cx + 5), String(cy + 5), 'sleep', '0.3', 'mouseup', '1');
      for (let attempt = 0; attempt < 2; attempt++) {
        await xdotool(...steps);
        const got = await waitFor(dropped, { what: `the drop of ${paths.join(', ')}` }).catch(() => null);
        if (got) return got;
      }
      return dropped();
    } finally {
      source.kill();
      await ended;
    }
  }

  async scanDropped(path, expected) {
    await this.drop(path);
    await this.driver.until("return document.querySelector('#dropzone .chosen')", { what: 'the chosen file' });
    await this.driver.click('#scan-btn');
    await this.driver.until(`return document.querySelector('${expected}')`, { what: `${expected} after the scan`, timeout: 60000 });
  }

  // Keeps a picture of the window (or, with `whole`, of the whole screen, native windows
  // included) in the artefacts, taken from X once the page has drawn a frame and the screen
  // holds still. It is kept only to be looked at: when it cannot be had, the run says so and
  // goes on.
  async shot(name, { whole = false } = {}) {
    const file = `app-${name}.png`;
    try {
      await this.driver.framed().catch((error) => console.log(`${file}: the page did not confirm a frame (${error.message})`));
      const area = whole ? undefined : await this.driver.s('GET', '/window/rect', undefined, 10000);
      writeFileSync(join(ARTIFACTS, file), await this.screen.settled(area, { what: file }));
    } catch (error) {
      console.log(`no screenshot ${file}: ${error.message}`);
    }
  }
}

// Why the window tests cannot run here, or false.
export function missingForWindows(...needed) {
  if (!process.env.DISPLAY) return 'needs an X display (run under xvfb-run)';
  for (const path of [GUI, SCREEN, ...needed]) if (!existsSync(path)) return `needs ${path}`;
  return false;
}
