// What a framed web page can do to the window: it cannot move the top document to another app
// address (a blank window, or the bridge on another document) nor reload the app; and the page's
// storage lives in the application's own folders.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A local web page that tries to move the window's top document to `target` as soon as it loads.
const attackPage = (target) => `<!doctype html><script>
  try { top.location = ${JSON.stringify(target)}; } catch (e) { document.title = String(e); }
</script>`;

let app;
let server;
let origin;
before(async () => {
  server = createServer((request, response) => {
    const target = new URL(request.url, 'http://x').searchParams.get('target');
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(attackPage(target));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  app = await startApp();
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
