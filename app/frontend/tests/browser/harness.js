// Serves a built page on the loopback address and opens it in Debian's Chromium with a
// fake desktop shell: a stand-in for the bridge object that the shell injects before the
// page's scripts run. The page reaches it through the shell's real page modules; the
// tests script its answers and read what it was asked.

import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before } from 'node:test';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function serve(root) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// Installed before the page's own scripts run.
function installFake() {
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  const fake = {
    calls: [],
    answers: {},
    dialogs: [],
    dialogCalls: [],
    // Answers for the message box (OK is true), and what was asked with what stood behind it.
    answersToQuestions: [],
    questions: [],
    frames: 0,
    previewSince: null,
    pending: [],
    async command(command, args) {
      fake.calls.push([command, JSON.parse(JSON.stringify(args))]);
      const queue = fake.answers[command] ?? [];
      const answer = queue.length > 1 ? queue.shift() : queue[0];
      if (!answer) return null;
      if (answer.hold) return new Promise((resolve, reject) => fake.pending.push({ resolve, reject, answer }));
      if (answer.thumbsFor) return args.paths.map((path, at) => ({ ...answer.thumbsFor, sourcePath: path, name: `${path.split('/').pop()}#${at}` }));
      if ('reject' in answer) throw answer.reject;
      return answer.resolve;
    },
    release() {
      const held = fake.pending.shift();
      fake.resolvedAt = performance.now();
      if ('reject' in held.answer) held.reject(held.answer.reject);
      else held.resolve(held.answer.resolve);
    },
    // What the shell does for a drag over the window: the event plug-in's delivery.
    drag(event, payload) {
      for (const id of listeners.get(event) ?? []) callbacks.get(id)?.({ event, id, payload });
    },
    listening: (event) => (listeners.get(event) ?? []).length > 0,
  };
  // Counts frames, and notes the frame in which a preview screen came up.
  const tick = () => {
    fake.frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new MutationObserver(() => {
    const shown = document.querySelector('.export-card') != null;
    if (!shown) fake.previewSince = null;
    else if (fake.previewSince === null) fake.previewSince = fake.frames;
  }).observe(document, { childList: true, subtree: true });
  const plugins = {
    'plugin:dialog|open': async ({ options }) => {
      fake.dialogCalls.push(options);
      return fake.dialogs.length ? fake.dialogs.shift() : null;
    },
    'plugin:dialog|message': async (args) => {
      fake.questions.push({
        args: JSON.parse(JSON.stringify(args)),
        preview: document.querySelector('main .export-card') != null,
        working: document.querySelector('main .spinner') != null,
        framesSincePreview: fake.previewSince === null ? null : fake.frames - fake.previewSince,
      });
      if (fake.answersToQuestions.length === 0) return false;
      const next = fake.answersToQuestions.shift();
      if (next === 'fail') throw 'Command plugin:dialog|message not allowed by ACL';
      return next;
    },
    'plugin:event|listen': async ({ event, handler }) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return next++;
    },
  };
  window.__fake = fake;
  window.__PAGEFOLD_BRIDGE__ = Object.freeze({
    invoke: (command, args) => (plugins[command] ? plugins[command](args) : fake.command(command, args)),
    transformCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
  });
}

// For the tests of one file: the page's build served and a browser started before the
// first test, both closed after the last. Answers a function that opens the page as
// openPage does.
export function servedPage(dist, artifacts) {
  let server;
  let browser;
  before(async () => {
    mkdirSync(artifacts, { recursive: true });
    server = await serve(dist);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return (options) => openPage(browser, server.url, options);
}

export async function openPage(browser, url, { desktop = true, viewport = { width: 960, height: 760 } } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    // The policy in the meta element matches the app's, whose frame-ancestors only a header can enforce.
    // Chromium asks for a favicon on its own.
    const favicon = message.location().url.endsWith('/favicon.ico');
    if (message.type() === 'error' && !favicon && !/frame-ancestors/.test(message.text())) errors.push(message.text());
  });
  if (desktop) await page.addInitScript(installFake);
  await page.goto(url);
  await page.waitForSelector('#app header');
  return { page, context, errors };
}

// Scripted answers: each command takes its answers in order, the last one repeating.
export function answer(page, command, ...answers) {
  return page.evaluate(([c, a]) => (window.__fake.answers[c] = a), [command, answers]);
}
export const calls = (page, command) =>
  page.evaluate((c) => window.__fake.calls.filter(([name]) => name === c).map(([, args]) => args), command);
export const queueDialogs = (page, ...answers) => page.evaluate((a) => window.__fake.dialogs.push(...a), answers);
export const dialogCalls = (page) => page.evaluate(() => window.__fake.dialogCalls);
export const answerQuestions = (page, ...answers) => page.evaluate((a) => window.__fake.answersToQuestions.push(...a), answers);
export const questions = (page) => page.evaluate(() => window.__fake.questions);
const DRAG_EVENTS = { enter: 'sill://drag-enter', over: 'sill://drag-over', drop: 'sill://drag-drop', leave: 'sill://drag-leave' };
export const dragEvent = (page, { type, ...payload }) =>
  page.evaluate(([event, p]) => window.__fake.drag(event, p), [DRAG_EVENTS[type], type === 'leave' ? null : payload]);
export const listeningToDrops = (page) => page.waitForFunction(() => window.__fake.listening('sill://drag-drop'));
export const text = (page, selector) => page.locator(selector).innerText();

// The colours of the two tones, as the page's style computes them.
export const TONES = { ok: 'rgb(47, 122, 77)', warn: 'rgb(176, 106, 26)' };
// Words that say the original is as it was.
export const UNTOUCHED = /untouched|exactly as it was|nothing has been changed|has not been touched/i;
