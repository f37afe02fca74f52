// The X side of the window tests: xdotool and the screen helper, each call with its own time
// limit, and the screen's pixels, to wait for a paint to settle and to keep pictures of it.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until check() answers something truthy and answers it; fails after `timeout` ms
// saying what was awaited.
export async function waitFor(check, { what, timeout = 10000, every = 100 }) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() >= end) throw new Error(`timed out after ${Math.round(timeout / 100) / 10} s waiting for ${what}`);
    await sleep(every);
  }
}

// Runs a program and answers its stdout; fails when it does not end within `timeout` ms.
export function run(file, args, { timeout = 15000, encoding = 'utf8' } = {}) {
  const what = `${file} ${args.join(' ')}`;
  return new Promise((resolve, reject) => {
    execFile(file, args, { timeout, killSignal: 'SIGKILL', encoding, maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error?.killed) reject(new Error(`${what}: no answer within ${Math.round(timeout / 100) / 10} s`));
      else if (error) reject(Object.assign(new Error(`${what} failed (${error.code ?? error.signal}): ${String(stderr).trim()}`), { status: error.code }));
      else resolve(stdout);
    });
  });
}

export const xdotool = (...args) => run('xdotool', args);

export async function visibleWindows() {
  // xdotool ends with status 1 when no window matches.
  const ids = await xdotool('search', '--onlyvisible', '--name', '.').catch((error) => (error.status === 1 ? '' : Promise.reject(error)));
  return ids.split('\n').filter(Boolean);
}

export async function windowArea(id) {
  const shell = Object.fromEntries(
    (await xdotool('getwindowgeometry', '--shell', id))
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split('=')),
  );
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

// --- the screen, through the screen helper (native dialogs included) ---

export class Screen {
  constructor(helper) {
    this.helper = helper;
    this.folder = mkdtempSync(join(tmpdir(), 'pagefold-screen-'));
  }

  // What the whole X screen shows now, or the part of it in area (cut to the screen), as the
  // helper's PNG. The helper's encoder is deterministic, so alike bytes mean alike pixels.
  async shot(area) {
    const file = join(this.folder, 'screen.png');
    const args = ['shot', file];
    if (area) {
      const [x, y] = [Math.round(area.x), Math.round(area.y)];
      args.push(x, y, Math.round(area.x + area.width) - x, Math.round(area.y + area.height) - y);
    }
    await run(this.helper, args.map(String), { timeout: 15000 });
    return readFileSync(file);
  }

  // Waits until what area shows stops changing (two shots in a row alike) and, given `unlike`,
  // differs from it; answers that picture.
  async settled(area, { what, unlike, timeout = 15000 }) {
    let last = null;
    return waitFor(
      async () => {
        const now = await this.shot(area);
        const still = last !== null && now.equals(last);
        last = now;
        return still && !(unlike && now.equals(unlike)) && now;
      },
      { what: `${what} to be drawn`, timeout, every: 150 },
    );
  }

  close() {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
