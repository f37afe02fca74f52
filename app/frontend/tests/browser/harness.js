// Serves a built page on the loopback address and opens it in Debian's Chromium with a
// fake desktop shell: the shell's three page modules are replaced by stand-ins that
// hand every call to `window.__fake`, which the tests script and inspect.

import { createServer } from 'node:http';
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
  window.__PAGEFOLD_BRIDGE__ = {};
  const fake = {
    calls: [],
    answers: {},
    dialogs: [],
    dialogCalls: [],
    pending: [],
    dragHandler: null,
    async invoke(command, args) {
      fake.calls.push([command, JSON.parse(JSON.stringify(args))]);
      const queue = fake.answers[command] ?? [];
      const next = queue.length > 1 ? queue.shift() : queue[0];
      if (!next) return null;
      if (next.hold) return new Promise((resolve, reject) => fake.pending.push({ resolve, reject, next }));
      if (next.thumbsFor) return args.paths.map((path, at) => ({ ...next.thumbsFor, sourcePath: path, name: path.split('/').pop() + '#' + at }));
      if ('reject' in next) throw next.reject;
      return next.resolve;
    },
    release() {
      const held = fake.pending.shift();
      fake.resolvedAt = performance.now();
      if ('reject' in held.next) held.reject(held.next.reject);
      else held.resolve(held.next.resolve);
    },
    async open(options) {
      fake.dialogCalls.push(options);
      return fake.dialogs.length ? fake.dialogs.shift() : null;
    },
  };
  window.__fake = fake;
}

const FAKE_MODULES = {
  core: 'export const invoke = (command, args) => window.__fake.invoke(command, args);',
  dialog: 'export const open = (options) => window.__fake.open(options);',
  webview:
    'export const getCurrentWebview = () => ({ onDragDropEvent: async (handler) => { window.__fake.dragHandler = handler; return () => {}; } });',
};

export async function openPage(browser, url, { desktop = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 760 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    // The policy in the meta element matches the app's, whose frame-ancestors only a header can enforce.
    // Chromium asks for a favicon on its own.
    const favicon = message.location().url.endsWith('/favicon.ico');
    if (message.type() === 'error' && !favicon && !/frame-ancestors/.test(message.text())) errors.push(message.text());
  });
  if (desktop) {
    await page.addInitScript(installFake);
    await page.route(/\/assets\/(core|dialog|webview)-[\w-]+\.js$/, (route) => {
      const name = /\/assets\/(core|dialog|webview)-/.exec(route.request().url())[1];
      route.fulfill({ contentType: 'text/javascript', body: FAKE_MODULES[name] });
    });
  }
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
export const dragEvent = (page, payload) => page.evaluate((p) => window.__fake.dragHandler({ payload: p }), payload);
export const text = (page, selector) => page.locator(selector).innerText();
