// What a framed web page can do to the window: it cannot move the top document to another app
// address (a blank window, or the bridge on another document) nor reload the app, and its pop-ups
// reach the system browser only for addresses of the shop; and the page's storage lives in the
// application's own folders.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A local web page that tries to move the window's top document to `target` as soon as it loads.
const attackPage = (target) => `<!doctype html><script>
  try { top.location = ${JSON.stringify(target)}; } catch (e) { document.title = String(e); }
</script>`;

// A local web page with one link that opens `target` in a window of its own.
const popupPage = (target) => `<!doctype html><a id="popup" href="${target}" target="_blank"
  style="display:block;width:300px;height:100px">open</a>`;

const SHOP_ITEM_PAGE_PREFIX = process.env.COLLECTOR_SHOP_ITEM_PAGE_PREFIX ?? 'https://item.pelmart.example/';

let app;
let server;
let origin;
let opened;
before(async () => {
  server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    const target = url.searchParams.get('target');
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(url.pathname === '/popup' ? popupPage(target) : attackPage(target));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  // The user's default browser: a recorder of the addresses it is given.
  app = await startApp({
    prepare: async (app) => {
      opened = join(app.root, 'opened');
      const recorder = join(app.root, 'browser.sh');
      await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
      await chmod(recorder, 0o755);
      await mkdir(join(app.root, 'data', 'applications'), { recursive: true });
      await writeFile(
        join(app.root, 'data', 'applications', 'recording-browser.desktop'),
        `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
      );
      await mkdir(join(app.root, 'config'), { recursive: true });
      await writeFile(
        join(app.root, 'config', 'mimeapps.list'),
        '[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\nx-scheme-handler/http=recording-browser.desktop\n',
      );
    },
  });
});
after(async () => {
  await app?.close();
  server?.close();
});

async function refusals() {
  const answer = await app.invoke('automation_refused_navigations');
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

// Polls `check` until it is true, for up to a minute.
async function eventually(check, what) {
  const deadline = Date.now() + 60_000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

for (const target of ['app://localhost/nope', 'app://localhost/shop.html', 'app://localhost/index.html']) {
  test(`a framed page cannot send the window to ${target}`, async () => {
    const before = await refusals();
    await app.execute(`
      window.__marker = arguments[0];
      const frame = document.createElement('iframe');
      frame.src = arguments[0];
      document.body.appendChild(frame);`, `${origin}/?target=${encodeURIComponent(target)}`);
    await eventually(async () => (await refusals()) > before, 'the window to refuse the navigation');
    // The same document, untouched, with its bridge.
    assert.equal(await app.execute('return location.href;'), 'app://localhost/index.html');
    assert.equal(await app.execute('return window.__marker;'), `${origin}/?target=${encodeURIComponent(target)}`);
    assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
  });
}

test('a pop-up from a framed page reaches the browser only for a shop address', async () => {
  const shopItem = `${SHOP_ITEM_PAGE_PREFIX}item.htm?id=42`;
  const webdriver = async (method, path, body) => {
    const response = await fetch(`${app.base}${app.session}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    assert.ok(response.ok, `${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  // A real click in the frame, as a user makes it (the window opens only what a user asked for).
  const clickInFrame = async (target) => {
    await app.execute(
      `document.getElementById('popup-frame')?.remove();
       const frame = document.createElement('iframe');
       frame.id = 'popup-frame';
       frame.src = arguments[0];
       frame.style = 'position:fixed;left:0;top:0;width:400px;height:200px;z-index:99999';
       document.body.appendChild(frame);`,
      `${origin}/popup?target=${encodeURIComponent(target)}`,
    );
    const frame = await webdriver('POST', '/element', { using: 'css selector', value: '#popup-frame' });
    await webdriver('POST', '/frame', { id: frame });
    try {
      let link;
      await eventually(async () => {
        const found = await fetch(`${app.base}${app.session}/element`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ using: 'css selector', value: '#popup' }),
        });
        link = found.ok ? (await found.json()).value : undefined;
        return link !== undefined;
      }, 'the link in the frame');
      await webdriver('POST', `/element/${Object.values(link)[0]}/click`, {});
    } finally {
      await webdriver('POST', '/frame/parent', {});
    }
  };
  const openedSoFar = async () => (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean);

  await clickInFrame('https://elsewhere.example/phish');
  await clickInFrame(shopItem);
  await eventually(async () => (await openedSoFar()).length > 0, 'the shop address in the browser');
  // Pop-ups are decided in the order they come, so the first had been refused by then.
  assert.deepEqual(await openedSoFar(), [shopItem]);
  assert.equal(await app.execute('return location.href;'), 'app://localhost/index.html');
});

test('the page can still reload itself (error page, factory reset)', async () => {
  await app.execute('window.__beforeReload = true; location.reload();');
  await app.waitFor('!window.__beforeReload && !!window.__collector', 60_000);
  assert.equal(await app.execute('return location.href;'), 'app://localhost/index.html');
  assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
});

test("the page's storage lives in the application's folders", async () => {
  await app.execute(`localStorage.setItem('collector.locale', 'zh');`);
  const webData = join(app.dataDir, 'webkit');
  const holdsFiles = async (folder) => existsSync(folder) && (await readdir(folder, { recursive: true })).length > 0;
  await eventually(() => holdsFiles(webData), `WebKit's data in ${webData}`);
  for (const stray of [join(app.root, 'data', 'collector'), join(app.root, 'cache', 'collector')]) {
    assert.equal(existsSync(stray), false, `${stray} exists`);
  }
});
