// Development stand-in for the desktop shell: the development server's routes under
// /__quarve/, or, when that server does not answer, the canned demo.

import { DEMO_EXPORT, DEMO_INPUT, demoAnswer } from './demo.js';

const ROUTES = '/__quarve/';
const PING_TIMEOUT_MS = 1500;
const DEMO_DELAY_MS = 700;

let serverAnswers = null;

async function call(route, init) {
  const response = await fetch(ROUTES + route, init);
  const body = await response.json().catch(() => null);
  if (!response.ok) throw new Error(body?.error ?? `${route} answered ${response.status}`);
  return body;
}

const post = (route, value) =>
  call(route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });

export function hasServer() {
  serverAnswers ??= (async () => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PING_TIMEOUT_MS);
    try {
      return (await call('ping', { signal: abort.signal }))?.ok === true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  })();
  return serverAnswers;
}

const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), DEMO_DELAY_MS));

export async function invoke(command, args) {
  if (command === 'reveal_in_folder') {
    console.info(`[development] would show the folder ${args.path}`);
    return null;
  }
  if (!(await hasServer())) {
    if (command === 'run_quarve') return later(demoAnswer(args));
    if (command === 'make_thumbnails') return [];
    throw new Error(`${command} needs the development server`);
  }
  switch (command) {
    case 'run_quarve':
      return post('run', args);
    case 'make_thumbnails':
      return post('thumbs', args);
    case 'read_text_snippet':
      return post('snippet', args);
    default:
      throw new Error(`Command ${command} not found`);
  }
}

// No native dialogs in a browser: the file dialog takes the development sample, the
// folder dialog a fresh folder from the server.
export async function open(options) {
  const server = await hasServer();
  if (options?.directory) return server ? (await call('export-dir')).path : DEMO_EXPORT;
  return server ? (await call('sample')).path : DEMO_INPUT;
}

export async function stageDrop(file) {
  if (!(await hasServer())) return file.name;
  try {
    const answer = await call(`stage-drop?name=${encodeURIComponent(file.name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: file,
    });
    return typeof answer?.path === 'string' ? answer.path : file.name;
  } catch {
    return file.name;
  }
}
