// A small WebDriver client over fetch, enough to drive the desktop app's window through
// WebKitWebDriver.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  static async start(env) {
    const port = await freePort();
    const process = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    const driver = new WebDriver(port);
    driver.process = process;
    for (let i = 0; i < 100; i++) {
      try {
        await driver.request('GET', '/status', undefined, 2000);
        return driver;
      } catch {
        await sleep(100);
      }
    }
    throw new Error('WebKitWebDriver did not start');
  }

  async request(method, path, body, timeout = 120000) {
    const response = await fetch(this.base + path, {
      method,
      signal: AbortSignal.timeout(timeout),
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(answer.value ?? answer)}`);
    return answer.value;
  }

  s(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  async open(binary) {
    const created = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    this.session = created.sessionId;
  }

  script(source, ...args) {
    return this.s('POST', '/execute/sync', { script: source, args });
  }

  async find(selector) {
    const found = await this.s('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT];
  }

  async click(selector) {
    await this.s('POST', `/element/${await this.find(selector)}/click`, {});
  }

  // Waits until the script returns something truthy, and returns it.
  async until(source, { timeout = 20000, what = source } = {}, ...args) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.script(source, ...args).catch(() => null);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  async alertText() {
    return this.s('GET', '/alert/text');
  }

  async screenshot() {
    return Buffer.from(await this.request('GET', `/session/${this.session}/screenshot`, undefined, 20000), 'base64');
  }

  async close() {
    if (this.session) await this.request('DELETE', `/session/${this.session}`).catch(() => {});
    this.process?.kill();
  }
}
