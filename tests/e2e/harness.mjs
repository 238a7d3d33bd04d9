// End-to-end harness: the real build/collector under Xvfb, driven through WebKitWebDriver's W3C
// HTTP interface. No browser is downloaded: the driver starts our own binary with --automation.
//
//   import { startApp } from '../harness.mjs';
//   const app = await startApp();            // fresh Xvfb, driver, XDG folders and app
//   try {
//     await app.invoke('get_log_enabled');   // { ok: true, value: true }
//     await app.screenshot('window.png');
//   } finally {
//     await app.close();
//   }
//
// startApp({ prepare }) runs `await prepare(app)` once the throw-away folders are known and before
// the app starts, to place files (a database) in app.dataDir.
//
// No case reaches a host outside the machine: every HTTPS request of the app (the update check of
// each start, an installer download) goes to a local stand-in that takes the connection and ends
// it, so the request fails as it would offline; app.onlineConnections counts them. A case routes
// a host to a test server of its own with --https-connect-to=HOST:PORT:127.0.0.1:PORT, which
// comes first; a route to anywhere but this machine is refused.
//
// Environment: COLLECTOR_BINARY (the app, default build/collector), COLLECTOR_E2E_OUT (where
// screenshots go), COLLECTOR_E2E_KEEP=1 (keep the throw-away folders for a look afterwards).

import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const binary = resolve(process.env.COLLECTOR_BINARY ?? join(repo, 'build/collector'));
/** The data set generator of the same build (bench/make_live_dataset). */
export const makeLiveDataset = join(dirname(binary), 'bench', 'make_live_dataset');
/** The windowless core of the same build. */
export const collectorInvoke = join(dirname(binary), 'collector-invoke');
/** The fake BlueZ of the same build, as a program (see fake_bluez.mjs). */
export const fakeBluezServe = join(dirname(binary), 'tests', 'fake_bluez', 'fake_bluez_serve');
const outDir = resolve(process.env.COLLECTOR_E2E_OUT ?? join(repo, 'build/e2e'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

const CONNECT_TO = '--https-connect-to=';

/** The loopback address a --https-connect-to argument routes to, or null when it routes elsewhere. */
export function routedAddress(arg) {
  // HOST:PORT:ADDRESS:PORT, the address of IPv6 in brackets.
  const m = /^[^:]*:\d*:(\[[^\]]*\]|[^:]*):\d+$/.exec(arg.slice(CONNECT_TO.length));
  const address = m?.[1].replace(/^\[(.*)\]$/, '$1');
  const local = address === 'localhost' || /^127(\.\d{1,3}){3}$/.test(address ?? '') || address === '::1';
  return local ? address : null;
}

/**
 * The arguments of a start: the case's own, and last, after any route a case gives, the route of
 * every other host to the local stand-in at `port`.
 */
export function offlineArgs(args, port) {
  for (const arg of args) {
    if (arg.startsWith(CONNECT_TO) && routedAddress(arg) === null) throw new Error(`${arg} leaves the machine`);
  }
  return [...args, `${CONNECT_TO}::127.0.0.1:${port}`];
}

// Takes every connection and ends it at once.
async function startOnlineStandIn(app) {
  const server = createServer((socket) => {
    app.onlineConnections++;
    socket.destroy();
  });
  await new Promise((ok, fail) => {
    server.on('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  return server;
}

// Xvfb picks a free display itself and writes its number to fd 3.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  xvfb.stderr.on('data', (d) => (errors += d));
  const display = await new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`Xvfb did not start: ${errors}`)), 15_000);
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        ok(`:${text.trim()}`);
      }
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb exited with ${code}: ${errors}`)));
  });
  return { process: xvfb, display };
}

export function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(timer);
      ok();
    });
    child.kill('SIGTERM');
  });
}

class WebDriverError extends Error {}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new WebDriverError(`${method} ${path} -> ${response.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

// `root`: the folder of an earlier app.close({ keepProfile: true }), to start again on the same profile.
// `binary` replaces the program the driver starts (a wrapper script around the app, say).
export async function startApp({ args = [], root: earlierRoot, binary: program = binary, prepare } = {}) {
  const root = earlierRoot ?? (await mkdtemp(join(tmpdir(), 'collector-e2e-')));
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    NO_AT_BRIDGE: '1',
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const started = [];
  const app = new App(root, started);
  try {
    if (prepare) await prepare(app);
    app.standIn = await startOnlineStandIn(app);
    const appArgs = offlineArgs(args, app.standIn.address().port);
    const xvfb = await startXvfb();
    started.push(xvfb.process);
    env.DISPLAY = xvfb.display;
    app.display = xvfb.display;

    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    started.push(driver);
    app.driver = driver;
    driver.stdout.on('data', (d) => (app.log += d));
    driver.stderr.on('data', (d) => (app.log += d));
    app.base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        if ((await request(app.base, 'GET', '/status')).ready) break;
      } catch (e) {
        if (i > 600) throw new Error(`WebKitWebDriver did not come up: ${e.message}\n${app.log}`);
      }
      await sleep(100);
    }
    const session = await request(app.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...appArgs] } },
      },
    });
    app.session = `/session/${session.sessionId}`;
    // A loaded machine (the whole suite runs in parallel) can take a minute to bring up WebKit.
    await app.waitFor('document.readyState === "complete" && !!window.__collector', 180_000);
    return app;
  } catch (e) {
    await app.close();
    throw e;
  }
}

class App {
  constructor(root, started) {
    this.root = root;
    this.started = started;
    this.log = '';
    this.onlineConnections = 0;
    this.dataDir = join(root, 'data', 'com.ravelkit.kestrova');
    this.stateDir = join(root, 'state', 'com.ravelkit.kestrova');
  }

  /** Runs `body` (a function body; `args` as arguments[0..]) in the page and returns its value. */
  execute(body, ...args) {
    return request(this.base, 'POST', `${this.session}/execute/sync`, { script: body, args });
  }

  /** Runs `body`, which must end by calling `done(value)` (the last argument), and returns value. */
  executeAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];\n${body}`;
    return request(this.base, 'POST', `${this.session}/execute/async`, { script, args });
  }

  /** Calls a core command through the page's bridge: { ok: true, value } or { ok: false, error }. */
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `window.__collector.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args,
    );
  }

  /** Polls a page expression until it is truthy. */
  async waitFor(expression, timeoutMs = 60_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const value = await this.execute(`return (${expression});`);
        if (value) return value;
      } catch (e) {
        if (Date.now() > deadline) throw e;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
      await sleep(100);
    }
  }

  /** The resident memory of the app's own process (not its web processes), in KiB. */
  async residentKiB() {
    const { stdout } = await promisify(execFile)('ps', ['-o', 'pid=,comm=', '--ppid', String(this.driver.pid)]);
    const line = stdout.split('\n').find((l) => l.trim().endsWith(' collector'));
    if (!line) throw new Error(`the app's process is not a child of the driver:\n${stdout}`);
    const status = await readFile(`/proc/${line.trim().split(/\s+/)[0]}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)?.[1]);
  }

  /** The titles of the top-level X windows on the app's display. */
  async windowTitles() {
    const { stdout } = await promisify(execFile)('xwininfo', ['-display', this.display, '-root', '-tree']);
    return [...stdout.matchAll(/^\s+0x[0-9a-f]+ "(.*)": \(/gm)].map((m) => m[1]);
  }

  /** Runs xdotool on the app's display (keys and text for native windows such as dialogs). */
  async xdotool(...args) {
    const { stdout } = await promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: this.display } });
    return stdout.trim();
  }

  /** Waits for a top-level window with this exact title and returns its X id. */
  async waitForWindow(title, timeoutMs = 10_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ids = await this.xdotool('search', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`).catch(() => '');
      if (ids) return ids.split('\n').pop();
      if (Date.now() > deadline) throw new Error(`no window titled ${title}`);
      await sleep(100);
    }
  }

  /** Saves a screenshot of the page to the output folder and returns its path. */
  // What a person sees: the X screen, not the web view's own snapshot (WebKitWebDriver returns a
  // blank image under Xvfb with the default renderer).
  async screenshot(name) {
    await mkdir(outDir, { recursive: true });
    const file = join(outDir, name);
    const xwd = join(this.root, 'screen.xwd');
    // Let the compositor put the latest frame on screen first.
    await this.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
    await sleep(200);
    await promisify(execFile)('xwd', ['-display', this.display, '-root', '-silent', '-out', xwd]);
    // Debian's ImageMagick by its full path: some machines put a stand-in convert earlier on PATH.
    await promisify(execFile)('/usr/bin/convert', [`xwd:${xwd}`, file]);
    return file;
  }

  /** Ends the app; with keepProfile its folders stay for a new startApp({ root: app.root }). */
  async close({ keepProfile = false } = {}) {
    if (this.session) {
      await request(this.base, 'DELETE', this.session).catch(() => {});
      this.session = undefined;
    }
    for (const child of this.started.reverse()) await stop(child);
    this.started = [];
    if (this.standIn) await new Promise((ok) => this.standIn.close(ok));
    this.standIn = undefined;
    if (!keepProfile && process.env.COLLECTOR_E2E_KEEP !== '1') await rm(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}
