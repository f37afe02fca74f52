// The X side of the window tests: xdotool and the screen helper, each call with its own time
// limit, and the screen's pixels, to wait for a paint to settle and to keep pictures of it.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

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

// --- PNG, as far as the screen helper writes it: 8-bit RGB or RGBA, not interlaced ---

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const CRC = Array.from({ length: 256 }, (_, n) => {
  for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
  return n >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

export function decodePng(png) {
  let header;
  const data = [];
  for (let at = SIGNATURE.length; at + 8 <= png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = body;
    else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  if (!header || header[8] !== 8 || ![2, 6].includes(header[9]) || header[12] !== 0) throw new Error('not an 8-bit RGB(A) PNG');
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const channels = header[9] === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1);
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[row + i - channels] : 0;
      const b = y > 0 ? pixels[row - stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[row - stride + i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[row + i] = (line[i] + predicted) & 255;
    }
  }
  return { width, height, channels, pixels };
}

export function encodePng({ width, height, channels, pixels }) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = channels === 4 ? 6 : 2;
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  return Buffer.concat([SIGNATURE, chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The part of an image inside area (clipped to the image).
export function crop(image, area) {
  const x0 = Math.max(0, Math.round(area.x));
  const y0 = Math.max(0, Math.round(area.y));
  const width = Math.min(image.width, Math.round(area.x + area.width)) - x0;
  const height = Math.min(image.height, Math.round(area.y + area.height)) - y0;
  if (width <= 0 || height <= 0) throw new Error(`${JSON.stringify(area)} is off the screen`);
  const { channels } = image;
  const pixels = Buffer.alloc(width * height * channels);
  for (let y = 0; y < height; y++) {
    const from = ((y0 + y) * image.width + x0) * channels;
    image.pixels.copy(pixels, y * width * channels, from, from + width * channels);
  }
  return { width, height, channels, pixels };
}

// --- the screen, through the screen helper (native dialogs included) ---

export class Screen {
  constructor(helper) {
    this.helper = helper;
    this.folder = mkdtempSync(join(tmpdir(), 'pagefold-screen-'));
  }

  // What the whole X screen shows now, or the part of it in area.
  async shot(area) {
    const file = join(this.folder, 'screen.png');
    await run(this.helper, ['shot', file], { timeout: 15000 });
    const image = decodePng(readFileSync(file));
    return area ? crop(image, area) : image;
  }

  // Waits until what area shows stops changing (two shots in a row alike) and, given `unlike`,
  // differs from it; answers that picture.
  async settled(area, { what, unlike, timeout = 15000 }) {
    let last = null;
    return waitFor(
      async () => {
        const now = await this.shot(area);
        const still = last !== null && now.pixels.equals(last.pixels);
        last = now;
        return still && !(unlike && now.pixels.equals(unlike.pixels)) && now;
      },
      { what: `${what} to be drawn`, timeout, every: 150 },
    );
  }

  close() {
    rmSync(this.folder, { recursive: true, force: true });
  }
}
