// The GTK save dialog behind a save command: shown on the GTK thread while the command lane waits,
// the window keeps delivering events meanwhile, a chosen path is written, Escape cancels; it opens
// in the user's documents folder, then in the folder last chosen for the same kind of save.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const TITLE = '保存图表图片';

let app;
let documents;
before(async () => {
  app = await startApp({
    // The user's documents folder as a desktop names it.
    prepare: async (app) => {
      documents = join(app.root, 'my documents');
      await mkdir(documents, { recursive: true });
      await mkdir(join(app.root, 'config'), { recursive: true });
      await writeFile(join(app.root, 'config', 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${documents}"\n`);
    },
  });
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

test('a bare name is saved in the documents folder at first, then in the folder chosen last', async () => {
  // Types a name or a path into the open dialog and confirms it; answers what was saved.
  const save = async (typed) => {
    await startSave('chart.png');
    const dialog = await app.waitForWindow(TITLE);
    await app.xdotool('windowfocus', '--sync', dialog);
    await app.xdotool('key', '--window', dialog, 'ctrl+a');
    await app.xdotool('type', '--window', dialog, typed);
    await app.xdotool('key', '--window', dialog, 'Return');
    await app.waitFor('window.__save !== undefined');
    return app.execute('return window.__save;');
  };
  assert.deepEqual(await save('first.png'), { ok: true, value: join(documents, 'first.png') });
  const elsewhere = join(app.root, 'elsewhere');
  await mkdir(elsewhere);
  assert.deepEqual(await save(join(elsewhere, 'second.png')), { ok: true, value: join(elsewhere, 'second.png') });
  assert.deepEqual(await save('third.png'), { ok: true, value: join(elsewhere, 'third.png') });
  assert.deepEqual(await readFile(join(elsewhere, 'third.png')), PNG);
});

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
