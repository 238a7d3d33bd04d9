// The window and its page bridge: title, command answers and rejections, events, version, the
// app scheme, and a screenshot.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

test('window "main" carries the versioned title', async () => {
  const titles = await app.windowTitles();
  assert.ok(titles.includes('Pelmora Counter Collector v0.1.5'), JSON.stringify(titles));
});

test('invoke is answered by the core', async () => {
  assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
});

test('screenshot of the window', async () => {
  await app.waitFor(`!!document.querySelector('[role="tablist"]') && !document.getElementById('app-boot-splash')`, 60_000);
  const file = await app.screenshot('window.png');
  console.log(`screenshot: ${file}`);
});

test('an unknown command rejects with the plain text', async () => {
  assert.deepEqual(await app.invoke('nope'), { ok: false, error: 'Command nope not found', type: 'string' });
  // Names match byte for byte.
  assert.equal((await app.invoke('GET_LOG_ENABLED')).error, 'Command GET_LOG_ENABLED not found');
});

test('appVersion answers the package version', async () => {
  const version = await app.executeAsync('window.__collector.appVersion().then(done);');
  assert.equal(version, '0.1.5');
});

test('events reach listeners in order with their payload intact', async () => {
  await app.executeAsync(`
    window.__seen = [];
    window.__collector.listen('pelmora-device', (p) => window.__seen.push(p)).then((off) => {
      window.__off = off;
      done(true);
    });`);
  // Device names come over the air: quotes, script tags, line separators and non-ASCII must
  // arrive as text, never as code.
  const tricky = 'Wheel "1" </script><img src=x onerror=alert(1)> \u2028 \u8f6e ${x}';
  for (let n = 1; n <= 5; n++) {
    assert.deepEqual(await app.invoke('automation_emit_event', { event: 'pelmora-device', payload: { n, name: tricky } }), {
      ok: true,
      value: null,
    });
  }
  await app.waitFor('window.__seen.length === 5');
  const seen = await app.execute('return window.__seen;');
  assert.deepEqual(seen.map((p) => p.n), [1, 2, 3, 4, 5]);
  assert.ok(seen.every((p) => p.name === tricky));

  // After unlisten nothing more arrives; other events do not reach this listener. Events arrive
  // in order, so once a later one has reached its own listener the earlier ones have been handled.
  await app.execute('window.__off();');
  await app.executeAsync(`
    window.__later = [];
    window.__collector.listen('ble-debug-log', (p) => window.__later.push(p)).then(() => done(true));`);
  await app.invoke('automation_emit_event', { event: 'pelmora-device', payload: { n: 6 } });
  await app.invoke('automation_emit_event', { event: 'ble-debug-log', payload: { n: 7 } });
  await app.waitFor('window.__later.length === 1');
  assert.equal(await app.execute('return window.__seen.length;'), 5);
});

test('the bridge cannot be replaced and refuses calls without its token', async () => {
  const replaced = await app.execute(`
    try { window.__collector = null; } catch (e) {}
    return typeof window.__collector.invoke;`);
  assert.equal(replaced, 'function');
  const raw = await app.executeAsync(`
    window.webkit.messageHandlers.collector
      .postMessage(JSON.stringify({ cmd: 'get_log_enabled', args: {}, origin: 'app://localhost' }))
      .then((r) => done(JSON.parse(r)), (e) => done(String(e)));`);
  assert.deepEqual(raw, { ok: false, error: 'bridge message refused: missing or wrong token' });
});

test('a framed page gets no bridge and cannot call the core', async () => {
  const result = await app.executeAsync(`
    const frame = document.createElement('iframe');
    frame.src = './shop.html';
    frame.onload = () => {
      const w = frame.contentWindow;
      w.webkit.messageHandlers.collector
        .postMessage(JSON.stringify({ cmd: 'factory_reset_application', args: {} }))
        .then((r) => done({ bridge: typeof w.__collector, reply: JSON.parse(r) }), (e) => done({ error: String(e) }));
    };
    document.body.appendChild(frame);`);
  assert.deepEqual(result, {
    bridge: 'undefined',
    reply: { ok: false, error: 'bridge message refused: missing or wrong token' },
  });
});

test('the app scheme serves the embedded files with their types, 404 otherwise', async () => {
  const answers = await app.executeAsync(`
    Promise.all(['./favicon.svg', './shop.js', './shop.css', './icons.svg', './nope.txt', './INDEX.HTML'].map((p) =>
      fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])
    )).then(done, (e) => done(String(e)));`);
  assert.deepEqual(answers, [
    ['./favicon.svg', 200, 'image/svg+xml'],
    ['./shop.js', 200, 'text/javascript'],
    ['./shop.css', 200, 'text/css'],
    ['./icons.svg', 200, 'image/svg+xml'],
    ['./nope.txt', 404, null],
    ['./INDEX.HTML', 404, null],
  ]);
});

test('the top document stays on the app origin', async () => {
  const refusals = async () => (await app.invoke('automation_refused_navigations')).value;
  const before = await refusals();
  await app.execute(`location.href = 'about:blank';`);
  for (const deadline = Date.now() + 60_000; (await refusals()) === before; ) {
    assert.ok(Date.now() < deadline, 'the navigation was never refused');
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(await app.execute('return location.href;'), 'app://localhost/index.html');
  assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
});
