// Development server routes under /__quarve/: the page opened in an ordinary browser
// reaches the real engine through them. The desktop app serves none of this.
//
// The server listens on the loopback address only, and every route refuses requests
// whose Host or Origin is not the server itself, so another web page open in the same
// browser cannot make it run the engine or write files.

import { createHash } from 'node:crypto';
import { execFile } from 'node:child_process';
import { createReadStream, existsSync } from 'node:fs';
import { mkdir, readdir, readFile, realpath, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { manifestPath } from './page-manifest.js';
import { NOTHING_WRITTEN, filesUnder, writtenSince } from './written.js';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
const DATA_DIR = join(REPO, 'build', 'dev-bridge');
const STAGING = join(DATA_DIR, 'preview-staging');
const ENGINE = () => process.env.PAGEFOLD_ENGINE || join(REPO, 'build', 'dev', 'engine', 'pagefold');
const SAMPLE = () => process.env.PAGEFOLD_SAMPLE || join(REPO, '..', 'shared', 'samples', 'tika', 'testOneNoteEmbeddedImage.one');
const MAX_UPLOAD = 256 * 1024 * 1024;
const MAX_PICTURE = 64 * 1024 * 1024;

class Refusal extends Error {}

async function sha256File(path) {
  try {
    const hash = createHash('sha256');
    for await (const chunk of createReadStream(path, { highWaterMark: 65536 })) hash.update(chunk);
    return hash.digest('hex');
  } catch {
    return null;
  }
}

const isFile = async (path) => (await stat(path).catch(() => null))?.isFile() === true;

async function firstVisibleEntry(folder) {
  const names = await readdir(folder).catch(() => []);
  return names.find((name) => !name.startsWith('.')) ?? null;
}

export function fillTemplate(template, input, report, exportDir) {
  return template.map((arg) => arg.split('{input}').join(input).split('{report}').join(report).split('{exportDir}').join(exportDir));
}

function runEngine(args) {
  return new Promise((resolve) => {
    execFile(ENGINE(), args, { maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' }, (error, stdout, stderr) => {
      if (error && typeof error.code !== 'number' && !error.signal) {
        resolve({ exitCode: 101, stdout: '', stderr: `The development engine could not start (${error.message}).` });
      } else if (error?.signal) {
        resolve({ exitCode: 101, stdout: '', stderr: `The engine ended abnormally (${error.signal}).` });
      } else {
        resolve({ exitCode: error ? error.code : 0, stdout, stderr });
      }
    });
  });
}

// Mirrors the desktop app's run command, in a working folder under build/.
export async function runQuarve({ inputPath, exportDir = null, phase, overwriteConfirmed }) {
  if (typeof inputPath !== 'string' || typeof phase !== 'string' || typeof overwriteConfirmed !== 'boolean') {
    throw new Refusal('invalid args for command `run_quarve`');
  }
  const templates = JSON.parse(await readFile(manifestPath(), 'utf8')).argsTemplates;
  if (phase !== 'preview' && phase !== 'export') throw new Refusal(`internal: unknown run phase ${JSON.stringify(phase)}`);
  if (!(await stat(inputPath).catch(() => null))) throw new Refusal(`The chosen item no longer exists: ${inputPath}`);
  if (exportDir != null && !overwriteConfirmed) {
    const entry = await firstVisibleEntry(exportDir);
    if (entry !== null) {
      throw new Refusal(
        `That folder already has something in it (for example “${entry}”). Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside the old one, such as “index (2).html”. Choose an empty folder — a brand-new one is perfect — or confirm you're happy to write into this one.`,
      );
    }
  }
  await rm(STAGING, { recursive: true, force: true });
  await mkdir(STAGING, { recursive: true });
  const report = join(STAGING, 'recovery-report.json');
  const outDir = exportDir ?? join(STAGING, 'exports');
  await mkdir(outDir, { recursive: true });
  const args = fillTemplate(templates[phase], inputPath, report, outDir);
  const before = (await isFile(inputPath)) ? await sha256File(inputPath) : null;
  const present = exportDir != null ? filesUnder(outDir) : [];
  const outcome = args.some((arg) => arg === '-h' || arg === '--help')
    ? { exitCode: 2, stdout: '', stderr: 'internal: the run was assembled with a help flag' }
    : await runEngine(args);
  let integrity;
  if (before !== null && (await isFile(inputPath))) {
    const after = (await sha256File(inputPath)) ?? '';
    integrity = { algorithm: 'SHA-256', before, after, verified: after === before };
  } else {
    integrity = { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: 'Input is a folder — per-file checks are done by the tool itself.' };
  }
  const reportJson = await readFile(report, 'utf8').catch(() => '');
  const textAt = args.indexOf('--text');
  const written = exportDir != null ? writtenSince(present, outDir, textAt >= 0 ? args[textAt + 1] : null) : NOTHING_WRITTEN;
  return { exitCode: outcome.exitCode, reportJson, stderr: outcome.stderr, stdout: outcome.stdout, exportDir: outDir, integrity, written };
}

async function insideDataDir(path) {
  const [inner, outer] = await Promise.all([realpath(path).catch(() => null), realpath(DATA_DIR).catch(() => null)]);
  if (outer === null) throw new Refusal('Could not resolve the app folder: it does not exist yet');
  return inner !== null && (inner === outer || inner.startsWith(outer + sep)) ? inner : null;
}

// Picture sizes from the headers, so the page can lay the gallery out. The development
// server sends the pictures as they are; the desktop app makes real thumbnails.
function pictureSize(bytes) {
  if (bytes.length > 24 && bytes.readUInt32BE(0) === 0x89504e47) return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  if (bytes.length > 10 && bytes.toString('latin1', 0, 3) === 'GIF') return [bytes.readUInt16LE(6), bytes.readUInt16LE(8)];
  if (bytes.length > 26 && bytes.toString('latin1', 0, 2) === 'BM') return [bytes.readInt32LE(18), Math.abs(bytes.readInt32LE(22))];
  for (let at = 2; at + 9 < bytes.length && bytes[0] === 0xff && bytes[1] === 0xd8; ) {
    if (bytes[at] !== 0xff) break;
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    }
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

const MIME = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', jfif: 'image/jpeg', gif: 'image/gif', bmp: 'image/bmp' };

export async function makeThumbnails({ paths, maxEdge }) {
  if (!Array.isArray(paths) || !Number.isInteger(maxEdge) || maxEdge < 0) throw new Refusal('invalid args for command `make_thumbnails`');
  const edge = Math.min(400, Math.max(64, maxEdge));
  const thumbs = [];
  for (const path of paths) {
    const inner = typeof path === 'string' ? await insideDataDir(path) : null;
    const info = inner && (await stat(inner).catch(() => null));
    const mime = MIME[inner?.split('.').pop().toLowerCase()];
    if (!info?.isFile() || info.size < 1 || info.size > MAX_PICTURE || !mime) continue;
    const bytes = await readFile(inner);
    const size = pictureSize(bytes);
    if (!size || size[0] < 1 || size[1] < 1) continue;
    const scale = Math.min(edge / size[0], edge / size[1]);
    thumbs.push({
      sourcePath: inner,
      name: basename(inner),
      dataUrl: `data:${mime};base64,${bytes.toString('base64')}`,
      width: Math.max(1, Math.round(size[0] * scale)),
      height: Math.max(1, Math.round(size[1] * scale)),
    });
  }
  return thumbs;
}

async function readSnippet({ path, maxChars }) {
  if (typeof path !== 'string' || !Number.isInteger(maxChars) || maxChars < 0) throw new Refusal('invalid args for command `read_text_snippet`');
  const inner = await insideDataDir(path);
  if (inner === null) throw new Refusal('Only files the preview itself produced can be read.');
  const text = await readFile(inner, 'utf8');
  return Array.from(text).slice(0, maxChars).join('');
}

let exportCounter = 0;

async function readBody(request, limit) {
  const chunks = [];
  let length = 0;
  for await (const chunk of request) {
    length += chunk.length;
    if (length > limit) throw new Refusal('That upload is too large for the development server.');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

const ROUTES = {
  'GET ping': async () => ({ ok: true }),
  'GET sample': async () => ({ path: SAMPLE() }),
  'GET export-dir': async () => ({ path: join(tmpdir(), `pagefold-dev-export-${process.pid}-${Date.now()}-${++exportCounter}`) }),
  'POST stage-drop': async (request, url) => {
    const name = basename(url.searchParams.get('name') || 'dropped.one');
    const folder = join(DATA_DIR, 'dropped', `${Date.now()}`);
    await mkdir(folder, { recursive: true });
    const path = join(folder, name);
    await writeFile(path, await readBody(request, MAX_UPLOAD), { flag: 'wx' });
    return { path };
  },
  'POST run': async (request) => runQuarve(JSON.parse(await readBody(request, 1 << 20))),
  'POST thumbs': async (request) => makeThumbnails(JSON.parse(await readBody(request, 1 << 20))),
  'POST snippet': async (request) => readSnippet(JSON.parse(await readBody(request, 1 << 20))),
};

function fromThisServer(request) {
  const host = request.headers.host ?? '';
  if (!/^(127\.0\.0\.1|localhost):\d+$/.test(host)) return false;
  const origin = request.headers.origin;
  if (origin !== undefined && origin !== `http://${host}`) return false;
  const site = request.headers['sec-fetch-site'];
  return site === undefined || site === 'same-origin' || site === 'none';
}

function middleware(request, response, next) {
  const url = new URL(request.url ?? '/', 'http://127.0.0.1');
  if (!url.pathname.startsWith('/__quarve/')) return next();
  const send = (status, value) => {
    response.statusCode = status;
    response.setHeader('Content-Type', 'application/json; charset=utf-8');
    response.setHeader('Cache-Control', 'no-store');
    response.end(JSON.stringify(value));
  };
  if (!fromThisServer(request)) return send(403, { error: 'Only the page served here may use these routes.' });
  const route = ROUTES[`${request.method} ${url.pathname.slice('/__quarve/'.length)}`];
  if (!route) return send(404, { error: 'No such development route.' });
  route(request, url).then(
    (value) => send(200, value),
    (error) => send(error instanceof Refusal ? 400 : 500, { error: error.message }),
  );
}

export function devBridgePlugin() {
  return {
    name: 'pagefold-dev-bridge',
    configureServer(server) {
      if (!existsSync(ENGINE())) server.config.logger.warn(`pagefold dev bridge: no engine at ${ENGINE()} (set PAGEFOLD_ENGINE)`);
      server.middlewares.use(middleware);
    },
    configurePreviewServer(server) {
      server.middlewares.use(middleware);
    },
  };
}
