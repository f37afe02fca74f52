// The answers the app gives for inputs the engine cannot read, made in the test run by the
// built engine itself: a file without read permission, a folder, a pipe, a device, a file
// that grows while it is read, a file too small to be a section. Each answer is what
// run_quarve would hand the page: the engine's exit code, console text and report, and the
// integrity record taken the way the backend takes it (a digest of a regular file only, of
// at most the size it had when opened, before and after the run).
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { manifest } from './unit/manifest.js';
import { NOTHING_WRITTEN, writtenSince } from '../tools/written.js';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
export const ENGINE = process.env.PAGEFOLD_ENGINE ?? join(REPO, 'build/dev/engine/pagefold');
// The real section files: PAGEFOLD_SAMPLES_DIR, else ../shared/samples beside the repository.
export const SAMPLES = resolve(process.env.PAGEFOLD_SAMPLES_DIR || join(REPO, '../shared/samples'));
export const SKIPPED = 'Input is a folder — per-file checks are done by the tool itself.';

// The backend's digest: a regular file only, read without waiting, at most its size at opening.
const DIGEST = `
const fs = require('fs');
const path = process.argv[1];
try {
  if (!fs.statSync(path).isFile()) {
    console.log('not-regular');
  } else {
    const { O_RDONLY, O_NONBLOCK, O_NOCTTY } = fs.constants;
    const fd = fs.openSync(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const hash = require('crypto').createHash('sha256');
    const piece = Buffer.alloc(65536);
    for (let left = fs.fstatSync(fd).size; left > 0; ) {
      const n = fs.readSync(fd, piece, 0, Math.min(piece.length, left), null);
      if (n === 0) break;
      hash.update(piece.subarray(0, n));
      left -= n;
    }
    console.log(hash.digest('hex'));
  }
} catch {
  console.log('');
}`;

// Root reads every file. Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH it is held to a
// file's mode like anyone else, so as root the engine and the digests run without them.
export const DROP_OVERRIDE = ['setpriv', '--bounding-set', '-dac_override,-dac_read_search', '--'];
const launcher = process.getuid?.() === 0 ? DROP_OVERRIDE : [];
// Marks an argument list that already holds the launcher where its command wants it.
const WRAPPED = Symbol('wrapped');

function run(argv, options = {}) {
  const [file, ...args] = argv[0] === WRAPPED ? argv.slice(1) : [...launcher, ...argv];
  return spawnSync(file, args, { encoding: 'utf8', timeout: 60000, ...options });
}

function digest(path) {
  const out = run([process.execPath, '-e', DIGEST, '--', path]);
  if (out.status !== 0) throw new Error(`digest of ${path}: ${out.stderr || out.error}`);
  return out.stdout.trim();
}

// Why the engine cannot be asked here, or false.
export const engineMissing = () => (existsSync(ENGINE) ? false : `needs the engine at ${ENGINE}`);

// One run as run_quarve makes it: digest, engine, digest. `engine` shapes the engine's own
// run: its environment, a command that starts it in place of a plain start, and the folder
// it writes the report and the export into, when not the working folder. What the run put
// in place is read from its fresh export folder afterwards.
export function answerFor(input, work, { phase = 'preview', during, engine = {} } = {}) {
  const name = `run-${Math.random().toString(36).slice(2)}`;
  const outputs = engine.outputs ?? work;
  const report = join(outputs, `${name}.json`);
  const exportDir = join(outputs, name);
  mkdirSync(exportDir, { recursive: true });
  const fill = { '{input}': input, '{report}': report, '{exportDir}': exportDir };
  const args = manifest.argsTemplates[phase].map((arg) => (arg.startsWith('{exportDir}') ? exportDir + arg.slice('{exportDir}'.length) : (fill[arg] ?? arg)));
  const before = digest(input);
  during?.();
  const argv = [ENGINE, ...args];
  const out = run(engine.wrap ? engine.wrap(argv) : argv, engine.env ? { env: { ...process.env, ...engine.env } } : {});
  if (out.error) throw out.error;
  const after = before === '' || before === 'not-regular' ? null : digest(input);
  const integrity =
    after === null || after === 'not-regular'
      ? { algorithm: 'SHA-256', before: '', after: '', verified: false, skipped: SKIPPED }
      : { algorithm: 'SHA-256', before, after, verified: after !== '' && after === before };
  const textAt = args.indexOf('--text');
  return {
    exitCode: out.status,
    reportJson: existsSync(report) ? readFileSync(report, 'utf8') : '',
    stderr: out.stderr,
    stdout: out.stdout,
    exportDir,
    integrity,
    written: phase === 'export' ? writtenSince([], exportDir, textAt >= 0 ? args[textAt + 1] : null) : NOTHING_WRITTEN,
  };
}

// Whether a file without read permission is refused to the engine here.
function permissionHolds(work) {
  const probe = join(work, 'probe');
  writeFileSync(probe, 'x');
  chmodSync(probe, 0o000);
  return run(['cat', probe]).status !== 0;
}

// Appends to the file until stopped, as a program still saving it would.
function appender(path) {
  const child = spawn('sh', ['-c', 'while :; do printf xxxxxxxxxxxxxxxx; done >> "$1"', 'sh', path], { stdio: 'ignore' });
  const size = statSync(path).size;
  const started = Date.now();
  while (statSync(path).size === size) {
    if (Date.now() - started > 10000) throw new Error('the appender never wrote');
  }
  return child;
}

// Runs the engine with a folder on a file system of its own of 64 KiB, in a mount namespace
// of its own (a user namespace too when not root), so that a larger working copy finds no
// room there, or, filled before the engine starts, nothing does. Null when this machine
// does not allow it.
function tinyFolder(work, name, { full = false } = {}) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  const namespace = process.getuid?.() === 0 ? ['unshare', '-m', '--'] : ['unshare', '-rm', '--'];
  const fill = full ? ' && { head -c 65536 /dev/zero > "$1/fill" 2>/dev/null; :; }' : '';
  const mount = `mount -t tmpfs -o size=64k tmpfs "$1"${fill} && shift && exec "$@"`;
  const wrap = (argv) => [WRAPPED, ...namespace, 'sh', '-c', mount, 'sh', dir, ...launcher, ...argv];
  return run(wrap(['true'])).status === 0 ? { dir, wrap } : null;
}
const NO_MOUNT = 'needs unshare and mount to give the engine a folder of its own that is full';

const section = () => readFileSync(join(SAMPLES, 'joplin/onenote_desktop.one'));
const samplesMissing = () => (existsSync(join(SAMPLES, 'joplin/onenote_desktop.one')) ? false : `needs the real samples in ${SAMPLES}`);

// Each case: its name, what it stands for, and how to make its input (or why it cannot be
// had here). `answer` runs the engine on it.
export function failureCases(work) {
  const at = (name) => join(work, name);
  const permission = permissionHolds(work);
  const tinyTemp = tinyFolder(work, 'tiny-temp');
  const fullOutputs = tinyFolder(work, 'full-outputs', { full: true });
  return [
    {
      name: 'unreadable',
      skip: samplesMissing() || (!permission && 'running as root, and setpriv could not drop the capability that lets root read any file'),
      make() {
        writeFileSync(at('Locked away.one'), section());
        chmodSync(at('Locked away.one'), 0o000);
        return at('Locked away.one');
      },
    },
    {
      name: 'folder',
      make() {
        mkdirSync(at('Notebook.one'));
        writeFileSync(at('Notebook.one/inside.one'), 'x');
        return at('Notebook.one');
      },
    },
    {
      name: 'pipe',
      skip: spawnSync('mkfifo', ['--help']).status !== 0 && 'needs mkfifo',
      make() {
        spawnSync('mkfifo', [at('Pipe.one')]);
        return at('Pipe.one');
      },
    },
    {
      name: 'device',
      make() {
        symlinkSync('/dev/null', at('Device.one'));
        return at('Device.one');
      },
    },
    {
      // A program is still appending to it. The engine can copy it before the next write
      // lands, so the run is repeated until the engine sees the change.
      name: 'growing',
      skip: samplesMissing(),
      make() {
        writeFileSync(at('Growing.one'), section());
        return at('Growing.one');
      },
      answer(input, options) {
        for (let attempt = 0; attempt < 20; attempt++) {
          const writer = appender(input);
          try {
            const value = answerFor(input, work, options);
            if (value.stdout.includes('changed while it was read')) return value;
          } finally {
            writer.kill('SIGKILL');
          }
        }
        throw new Error('the engine never saw the file grow');
      },
    },
    {
      // A file that yields more than its size; its digests, of that size, agree.
      name: 'yields-more',
      skip: !existsSync('/proc/self/status') && 'needs /proc',
      make() {
        symlinkSync('/proc/self/status', at('Status.one'));
        return at('Status.one');
      },
    },
    {
      // No room for the working copy where the engine keeps it.
      name: 'no-room',
      skip: samplesMissing() || (!tinyTemp && NO_MOUNT),
      make() {
        writeFileSync(at('Roomy.one'), Buffer.concat([section(), Buffer.alloc(128 * 1024)]));
        return at('Roomy.one');
      },
      answer(input, options) {
        return answerFor(input, work, { ...options, engine: { wrap: tinyTemp.wrap, env: { TMPDIR: tinyTemp.dir } } });
      },
    },
    {
      // A temporary folder that allows no file as large as the section: the engine's own
      // writes are held to 16 KiB, their signal ignored so that they fail instead.
      name: 'copy-too-large',
      skip: samplesMissing(),
      make() {
        writeFileSync(at('Large.one'), section());
        return at('Large.one');
      },
      answer(input, options) {
        const limit = 'trap "" XFSZ; ulimit -f 32 && exec "$@"';
        const wrap = (argv) => [WRAPPED, ...launcher, 'sh', '-c', limit, 'sh', ...argv];
        return answerFor(input, work, { ...options, engine: { wrap } });
      },
    },
    {
      // A section read whole, whose report finds no room in the working folder: a preview
      // then has nothing to show. (An export's report is the app's own; the export stands.)
      name: 'report-no-room',
      skip: samplesMissing() || (!fullOutputs && NO_MOUNT),
      make() {
        writeFileSync(at('Whole.one'), section());
        return at('Whole.one');
      },
      answer(input, options) {
        return answerFor(input, work, { ...options, engine: { wrap: fullOutputs.wrap, outputs: fullOutputs.dir } });
      },
    },
    {
      // The temporary folder cannot be made: its path runs through a file.
      name: 'no-temp-folder',
      make() {
        writeFileSync(at('Fine.one'), 'x'.repeat(4096));
        writeFileSync(at('not-a-folder'), '');
        return at('Fine.one');
      },
      answer(input, options) {
        return answerFor(input, work, { ...options, engine: { env: { TMPDIR: at('not-a-folder/temp') } } });
      },
    },
    {
      name: 'too-small',
      make() {
        writeFileSync(at('Tiny.one'), 'hello\n');
        return at('Tiny.one');
      },
    },
    {
      name: 'not-onenote',
      make() {
        writeFileSync(at('Holiday.one'), Buffer.alloc(4096, 'PK holiday photos '));
        return at('Holiday.one');
      },
    },
  ];
}

// The answers of every case, made once into a fresh folder: { name: answer } for the cases
// that can be had here, and the reasons of those that cannot.
export function failureAnswers({ phase = 'preview' } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'pagefold-engine-answers-'));
  const answers = {};
  const skipped = {};
  try {
    for (const item of failureCases(work)) {
      if (item.skip) {
        skipped[item.name] = item.skip;
        continue;
      }
      const input = item.make();
      answers[item.name] = { input, ...(item.answer ? item.answer(input, { phase }) : answerFor(input, work, { phase })) };
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return { answers, skipped };
}
