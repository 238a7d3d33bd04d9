// The GTK save dialog behind a save command: shown on the GTK thread while the command lane waits,
// the window keeps delivering events meanwhile, a chosen path is written, Escape cancels.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const TITLE = '保存图表图片';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

// Starts a chart save without waiting for its answer, which comes only when the dialog closes.
function startSave(name) {
  return app.execute(
    `window.__save = undefined;
     window.__collector.invoke('save_chart_png_save_as', { args: { pngBase64: arguments[0], defaultFileName: arguments[1] } })
       .then((value) => (window.__save = { ok: true, value }), (error) => (window.__save = { ok: false, error }));`,
    PNG.toString('base64'),
    name,
  );
}

test('a chosen path is written and answered; events flow while the dialog is open', async () => {
  await startSave('chart.png');
  const dialog = await app.waitForWindow(TITLE);

  await app.executeAsync(`window.__seen = []; window.__collector.listen('x', (p) => window.__seen.push(p)).then(() => done(1));`);
  await app.invoke('automation_emit_event', { event: 'x', payload: 1 });
  await app.waitFor('window.__seen.length === 1');

  const folder = join(app.root, 'saved');
  await mkdir(folder);
  const target = join(folder, 'trend.png');
  await app.xdotool('windowfocus', '--sync', dialog);
  await app.xdotool('key', '--window', dialog, 'ctrl+a');
  await app.xdotool('type', '--window', dialog, target);
  await app.xdotool('key', '--window', dialog, 'Return');
  await app.waitFor('window.__save !== undefined');
  assert.deepEqual(await app.execute('return window.__save;'), { ok: true, value: target });
  assert.deepEqual(await readFile(target), PNG);
});

test('Escape cancels: the answer is null', async () => {
  await startSave('chart.png');
  const dialog = await app.waitForWindow(TITLE);
  await app.xdotool('windowfocus', '--sync', dialog);
  await app.xdotool('key', '--window', dialog, 'Escape');
  await app.waitFor('window.__save !== undefined');
  assert.deepEqual(await app.execute('return window.__save;'), { ok: true, value: null });
  // The lane is free again.
  assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
});
