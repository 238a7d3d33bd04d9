// The window and its page bridge: title, command answers and rejections, events, version, the
// app scheme, what the screen shows, and online requests that stay on the machine.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { offlineArgs, startApp } from '../harness.mjs';
import { STARTED, eventually } from '../steps.mjs';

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

test('the screenshot shows what the page draws, where the window puts it on the screen', async () => {
  await app.waitFor(STARTED, 60_000);
  // A square of a colour the page does not use, drawn above everything at a known place.
  const square = { left: 300, top: 200, size: 40, hex: '#C81EA5' };
  await app.execute(
    `const s = document.createElement('div');
     s.id = 'screen-probe';
     s.style.cssText = 'position:fixed;z-index:2147483647;left:${square.left}px;top:${square.top}px;width:${square.size}px;height:${square.size}px;background:${square.hex}';
     document.body.appendChild(s);`,
  );
  try {
    const file = await app.screenshot('window.png');
    const window = await app.waitForWindow('Pelmora Counter Collector v0.1.5');
    const geometry = Object.fromEntries(
      (await app.xdotool('getwindowgeometry', '--shell', window)).split('\n').map((line) => line.split('=')),
    );
    const pixel = async (x, y) => {
      const { stdout } = await promisify(execFile)('/usr/bin/convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
      return /#([0-9A-F]{6})/i.exec(stdout)?.[0].toUpperCase();
    };
    const [x, y] = [Number(geometry.X), Number(geometry.Y)];
    const half = square.size / 2;
    assert.equal(await pixel(x + square.left + half, y + square.top + half), square.hex, `the square inside ${file}`);
    // Just outside it the page itself shows, not the square and not an empty screen.
    const beside = await pixel(x + square.left + square.size + 4, y + square.top + half);
    assert.notEqual(beside, square.hex);
    // The page's own colour there, as the page's renderer turns it into pixels.
    const page = await app.execute(
      `let e = document.elementFromPoint(${square.left + square.size + 4}, ${square.top + half});
       while (e.parentElement && getComputedStyle(e).backgroundColor.startsWith('rgba')) e = e.parentElement;
       const canvas = document.createElement('canvas').getContext('2d');
       canvas.fillStyle = getComputedStyle(e).backgroundColor;
       canvas.fillRect(0, 0, 1, 1);
       return [...canvas.getImageData(0, 0, 1, 1).data.slice(0, 3)];`,
    );
    const seen = [1, 3, 5].map((at) => parseInt(beside.slice(at, at + 2), 16));
    assert.ok(seen.every((c, i) => Math.abs(c - page[i]) <= 2), `the page beside the square: ${beside} on screen, ${page} in the page`);
  } finally {
    await app.execute(`document.getElementById('screen-probe')?.remove();`);
  }
});

test('online requests stay on the machine: they reach the local stand-in, never the real host', async () => {
  // The update check of the start-up has asked already; a check asked now goes the same way.
  await eventually(() => app.onlineConnections > 0, 'the start-up update check at the stand-in');
  const before = app.onlineConnections;
  const answer = await app.invoke('fetch_remote_update_config');
  assert.equal(answer.ok, false);
  assert.match(answer.error, /error sending request for url \(https:\/\//);
  assert.ok(app.onlineConnections > before);
  // A route a case gives comes first; one that leaves the machine is refused.
  assert.deepEqual(offlineArgs(['--https-connect-to=update.test:443:127.0.0.1:4443'], 9), [
    '--https-connect-to=update.test:443:127.0.0.1:4443',
    '--https-connect-to=::127.0.0.1:9',
  ]);
  for (const route of ['update.test:443:203.0.113.7:443', 'update.test:443:example.com:443', '::127.0.0.1.example:443']) {
    assert.throws(() => offlineArgs([`--https-connect-to=${route}`], 9), /leaves the machine/);
  }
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
