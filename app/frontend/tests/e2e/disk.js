// What is on disk, for the window tests to hold the screen against: checksums of files,
// the files in a folder, what the engine finds in a section run on its own, and the report
// of the app's latest run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ENGINE } from './window.js';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
export const digestOf = (path) => sha256(readFileSync(path));

// Every regular file below `folder`, as paths relative to it, sorted; none when it is missing.
export function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name).slice(folder.length + 1))
    .sort();
}

// What the engine finds in `section` when it runs alone: {pages, characters, attachments}.
export function engineCounts(section) {
  const folder = mkdtempSync(join(tmpdir(), 'pagefold-alone-'));
  try {
    const report = join(folder, 'report.json');
    const run = spawnSync(ENGINE, ['-f', section, '-r', report], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${ENGINE} -f ${section}: ${run.stdout}${run.stderr}`);
    return countsOf(JSON.parse(readFileSync(report, 'utf8')));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export const countsOf = (report) => ({ pages: report.page_count, characters: report.recovered_char_count, attachments: report.attachments.length });

// The report of the app's latest run, in its run folder: the only one in the working area of
// the data folder `dataHome`.
export function latestReport(dataHome) {
  const staging = join(dataHome, 'com.brassmoor.pagefold/preview-staging');
  const runs = readdirSync(staging).filter((name) => name.startsWith('run-'));
  assert.equal(runs.length, 1, `one run folder in ${staging}: ${runs.join()}`);
  return JSON.parse(readFileSync(join(staging, runs[0], 'recovery-report.json'), 'utf8'));
}
