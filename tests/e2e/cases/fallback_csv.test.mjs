// The fallback CSV in the real window: a live trend export that fails (the user picked one of the
// app's own files) makes the page download the device table's rows, and the window saves them in
// the user's download folder under the page's name, next to (never over) a file of that name.
// Downloads that anything but the page itself starts (a framed web page) are refused. A file the
// window cannot write is reported in the window, with the cause and the path it tried.
import assert from 'node:assert/strict';
import { readdir, readFile, mkdir, rename, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp } from '../harness.mjs';
import { ROW_IDS, STARTED, TOGGLE, answerDialog, click, eventually, query, saveThroughDialog, speedUpSamplingClock } from '../steps.mjs';

const world = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/day-world.json');
const pad = (n) => String(n).padStart(2, '0');
// The page's file name for a one-day export made at `at`.
const fallbackName = (at) =>
  `kestrova-trend-export_day_ui_${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}_${pad(at.getHours())}${pad(at.getMinutes())}.csv`;

let app;
let downloads;
before(async () => {
  process.env.COLLECTOR_SIM_WORLD = world;
  app = await startApp({
    args: ['--ble=sim'],
    // The user's download folder as a desktop names it; the app makes it when it is missing.
    prepare: async (app) => {
      downloads = join(app.root, 'my downloads');
      await mkdir(join(app.root, 'config'), { recursive: true });
      await writeFile(join(app.root, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    },
  });
});
after(async () => {
  await app?.close();
});

test('a failed live trend export saves the fallback CSV in the download folder, beside an existing file', async () => {
  await app.waitFor(STARTED, 60_000);
  await speedUpSamplingClock(app, 30);
  await app.execute(`${TOGGLE}.click();`);
  await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 30_000);
  const db = join(app.dataDir, 'collector.db');
  await eventually(async () => Number((await query(db, 'SELECT count(DISTINCT device_id) FROM pelmora_device_samples;'))[0][0]) === 3, 'a tick of all three counters', 120_000);
  const rows = (await app.execute(`return ${ROW_IDS};`)).sort();

  // Files of the names the page may choose in the next minutes, which must stay as they are.
  await mkdir(downloads, { recursive: true });
  const now = Date.now();
  const taken = [0, 1, 2].map((m) => fallbackName(new Date(now + m * 60_000)));
  for (const name of taken) await writeFile(join(downloads, name), 'kept');

  await click(app, '#main-tab-export');
  await app.waitFor(`!document.querySelector('[data-testid="export-button"]').disabled`);
  await click(app, '[data-testid="export-button"]');
  // One of the app's own files: the core refuses it, and the page falls back to its own CSV.
  await saveThroughDialog(app, '导出采集数据（明细）', join(app.dataDir, 'collector.db-journal'));
  await answerDialog(app, 'Exported CSV from the current table instead');

  const saved = await eventually(async () => {
    const names = await readdir(downloads);
    return names.find((name) => / \(1\)\.csv$/.test(name) && taken.includes(name.replace(' (1).csv', '.csv')));
  }, 'the fallback CSV in the download folder');
  for (const name of taken) assert.equal(await readFile(join(downloads, name), 'utf8'), 'kept');
  const csv = await eventually(async () => {
    const text = await readFile(join(downloads, saved), 'utf8');
    return text.split('\r\n').length === rows.length + 1 && text;
  }, 'the whole file');
  assert.ok(csv.startsWith('\uFEFF时间,设备名称,设备ID,增量圈数,当天圈数,速度\r\n'), JSON.stringify(csv));
  assert.deepEqual(csv.split('\r\n').slice(1).map((line) => line.split(',')[2]).sort(), rows);
});

test('a download a framed web page starts is refused and writes nothing', async () => {
  const server = createServer((request, response) => {
    if (request.url === '/page') {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end(`<!doctype html><a id="l" href="/file.csv" download="evil.csv">x</a><script>document.getElementById('l').click();</script>`);
    } else {
      response.writeHead(200, { 'content-type': 'text/csv', 'content-disposition': 'attachment; filename="evil.csv"' });
      response.end('a,b\r\n');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  try {
    const before = await readdir(downloads);
    const refusals = async () => (await app.invoke('automation_refused_navigations')).value;
    const counted = await refusals();
    await app.execute(
      `const frame = document.createElement('iframe'); frame.src = arguments[0]; document.body.appendChild(frame);`,
      `http://127.0.0.1:${server.address().port}/page`,
    );
    await eventually(async () => (await refusals()) > counted, 'the download to be refused');
    assert.deepEqual(await readdir(downloads), before);
  } finally {
    server.close();
  }
});

test('a fallback CSV the window cannot write is reported in the window with the cause and the path', async () => {
  // The download folder cannot be made: a file stands where it should be.
  await rename(downloads, `${downloads}.before`);
  await writeFile(downloads, 'not a folder');
  await click(app, '[data-testid="export-button"]');
  await saveThroughDialog(app, '导出采集数据（明细）', join(app.dataDir, 'collector.db-journal'));
  // The page has handed the file over and says so; then the window's report follows.
  await answerDialog(app, 'Exported CSV from the current table instead');
  const text = await answerDialog(app, 'The CSV from the current table was not saved');
  const [said, tried] = text.replace(/OK$/, '').split('\n');
  assert.equal(said, `The CSV from the current table was not saved: ${downloads}: Not a directory`);
  assert.equal(dirname(tried), downloads);
  assert.match(basename(tried), /^kestrova-trend-export_day_ui_\d{4}-\d\d-\d\d_\d{4}\.csv$/);
  assert.equal(await readFile(downloads, 'utf8'), 'not a folder');
});

