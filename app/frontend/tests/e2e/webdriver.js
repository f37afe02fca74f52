// A small WebDriver client over fetch, enough to drive the desktop app's window through
// WebKitWebDriver. Every command has its own time limit and names itself when it runs out,
// so a driver that stops answering fails the test instead of hanging the suite.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { waitFor } from './x11.js';

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The state and parent of a process from /proc, or null once it is gone.
function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state, parent: Number(parent) };
  } catch {
    return null;
  }
}

const running = (pid) => ![undefined, 'Z'].includes(processState(pid)?.state);

// The processes `parent` started that are still running, and those they started.
function runningDescendants(parent) {
  const children = readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => running(pid) && processState(pid)?.parent === parent);
  return children.flatMap((pid) => [pid, ...runningDescendants(pid)]);
}

// A command's limit; opening a session starts the app, which takes longer on a busy machine.
const COMMAND_LIMIT = 30000;
const SESSION_LIMIT = 90000;

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  static async start(env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    let ended = null;
    child.on('error', (error) => (ended = error.message));
    child.on('exit', (code, signal) => (ended = `ended (${code ?? signal})`));
    const driver = new WebDriver(port);
    driver.process = child;
    await waitFor(
      async () => {
        if (ended) throw new Error(`WebKitWebDriver ${ended} before it answered`);
        return driver.request('GET', '/status', undefined, 2000).then(
          () => true,
          () => false,
        );
      },
      { what: 'WebKitWebDriver to answer', timeout: 30000 },
    );
    return driver;
  }

  async request(method, path, body, timeout = COMMAND_LIMIT) {
    const command = `${method} ${path.replace(`/session/${this.session}`, '')}`;
    try {
      const response = await fetch(this.base + path, {
        method,
        signal: AbortSignal.timeout(timeout),
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const answer = await response.json().catch(() => ({}));
      if (!response.ok) throw new Error(`${command}: ${response.status} ${JSON.stringify(answer.value ?? answer)}`);
      return answer.value;
    } catch (error) {
      if (error.name === 'TimeoutError') throw new Error(`WebKitWebDriver did not answer ${command} within ${Math.round(timeout / 100) / 10} s`);
      throw error;
    }
  }

  s(method, path, body, timeout) {
    return this.request(method, `/session/${this.session}${path}`, body, timeout);
  }

  async open(binary) {
    const created = await this.request(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { timeouts: { script: 10000 }, 'webkitgtk:browserOptions': { binary, args: [] } } } },
      SESSION_LIMIT,
    );
    this.session = created.sessionId;
  }

  script(source, ...args) {
    return this.s('POST', '/execute/sync', { script: source, args });
  }

  // Waits until the page has produced two frames since now, so what it shows was handed on
  // to be drawn.
  framed() {
    const script = 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));';
    return this.s('POST', '/execute/async', { script, args: [] }, 15000);
  }

  async find(selector) {
    const found = await this.s('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT];
  }

  async click(selector) {
    await this.s('POST', `/element/${await this.find(selector)}/click`, {});
  }

  // Waits until the script returns something truthy, and returns it. A call that does not
  // answer counts against the same limit.
  async until(source, { timeout = 20000, what = source } = {}, ...args) {
    const end = Date.now() + timeout;
    let last = null;
    const attempt = () =>
      this.s('POST', '/execute/sync', { script: source, args }, Math.max(1000, end - Date.now())).catch((error) => {
        last = error;
        return null;
      });
    return waitFor(attempt, { what, timeout }).catch((error) => {
      throw new Error(last ? `${error.message} (last answer: ${last.message})` : error.message);
    });
  }

  async alertText() {
    return this.s('GET', '/alert/text');
  }

  async close() {
    const child = this.process;
    const apps = child?.pid ? runningDescendants(child.pid) : [];
    if (this.session) await this.request('DELETE', `/session/${this.session}`, undefined, 15000).catch(() => {});
    // The driver ends the app it started once the session is gone; a driver ended before it
    // has done so leaves the app running, so the app goes first. WebKit's own processes
    // outlive the app a moment and may still write into its folders: they go too.
    const left = () => apps.filter(running);
    await waitFor(() => left().length === 0, { what: 'the app to end with its session' }).catch(() => left().forEach((pid) => process.kill(pid, 'SIGKILL')));
    if (child && child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill();
      // A driver that ignores SIGTERM is killed outright rather than holding the suite open.
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
  }
}
