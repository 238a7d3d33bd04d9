// A user's day in the real window on simulated counters (fixtures/day-world.json: three counters
// running bouts every few seconds), with the page's sampling clock sped up to a tick every two
// seconds: start collecting, the counters initialise and show their names, one is renamed and has
// its clock set, another flashes its LED, every tick stores a sample of every counter, the trend
// and motion charts show the day, the day's CSV and the live database are saved through the save dialog, the
// language changes, the collection stops; after a restart everything recorded is still there.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';
import {
  DIALOG,
  ROW_IDS,
  SETTINGS,
  STARTED,
  TOGGLE,
  answerDialog,
  click,
  dayKey,
  deviceRow,
  eventually,
  openSettings,
  closeSettings,
  query,
  renameInPage,
  saveThroughDialog,
  seen,
  speedUpSamplingClock,
  watch,
} from '../steps.mjs';

const world = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/day-world.json');
const COUNTERS = ['C4:7F:0E:31:00:01', 'C4:7F:0E:31:00:02', 'C4:7F:0E:31:00:03'];
// The names the counters hold; the third holds none and keeps its advertised name.
const NAMES = ['Wheel North', 'Wheel South', 'PelmoraCounter-0003'];
const RENAMED = '西侧跑轮';
const TICKS = 15;
const MIN_LAPS = 10; // the motion chart's default lap filter

const TREND_COUNT = `document.querySelectorAll('[data-testid="trend-stats"] > div')[4]?.children[1].firstChild.textContent`;
const TREND_IDLE = `document.querySelector('[data-testid="trend-chart"]')?.getAttribute('aria-busy') === 'false'`;
const MOTION_COUNT = `document.querySelectorAll('[data-testid="motion-stats"] > div')[0]?.children[1].textContent`;
const MOTION_IDLE = `document.querySelector('[data-testid="motion-chart"]')?.getAttribute('aria-busy') === 'false'`;
const nameOf = (id) => `${deviceRow(id)}?.querySelector('[data-testid="device-name"]')?.textContent`;
const badgeOf = (id) => `${deviceRow(id)}?.querySelector('[data-testid="device-sync-badge"]')?.textContent`;
// The LED button as the user sees it: its tooltip, and whether the bulb flashes.
const flashStateOf = (id) =>
  `${deviceRow(id)}.querySelector('[data-testid="device-flash"]').title + (${deviceRow(id)}.querySelector('[data-testid="device-flash"] .animate-flash-led') ? ' (flashing)' : '')`;
const TOAST = `document.querySelector('[data-testid="status-toast"][data-variant="success"]')?.textContent`;
const profileName = async (db, id) => (await query(db, `SELECT name FROM pelmora_device_profiles WHERE device_id = '${id}';`))[0]?.[0];

// What the charts of `day` must count: samples with laps above zero, closed events of MIN_LAPS laps or more.
async function expectedOfDay(db, day) {
  const [[points]] = await query(db, `SELECT count(*) FROM pelmora_device_samples WHERE incremental > 0 AND substr(recorded_at, 1, 10) = '${day}';`);
  const [[events]] = await query(
    db,
    `SELECT count(*) FROM pelmora_motion_events WHERE closed = 1 AND laps_sum >= ${MIN_LAPS} AND substr(start_at, 1, 10) = '${day}';`,
  );
  return { points: Number(points), events: Number(events) };
}

async function chartsShow(app, expected) {
  const format = (n) => `new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(${n})`;
  await click(app, '#main-tab-chart');
  await app.waitFor(`${TREND_IDLE} && ${TREND_COUNT} === ${format(expected.points)}`, 60_000);
  await app.waitFor(`!!document.querySelector('[data-testid="trend-canvas"] canvas')`, 60_000);
  await app.execute(`[...document.querySelectorAll('#main-panel-chart button[aria-pressed]')][1].click();`);
  await app.waitFor(`${MOTION_IDLE} && ${MOTION_COUNT} === '${expected.events}'`, 60_000);
  assert.equal(await app.execute(`return Number(document.querySelector('[data-testid="motion-chart-canvas"]').dataset.series) > 0;`), true);
  await app.execute(`[...document.querySelectorAll('#main-panel-chart button[aria-pressed]')][0].click();`);
}

test('a day of collecting: samples every tick, charts, exports, language, stop, and all of it after a restart', async () => {
  process.env.COLLECTOR_SIM_WORLD = world;
  let app = await startApp({ args: ['--ble=sim'] });
  try {
    const db = join(app.dataDir, 'collector.db');
    await app.waitFor(STARTED, 60_000);
    await speedUpSamplingClock(app, 30);

    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 30_000);
    await app.waitFor(`${ROW_IDS}.length === ${COUNTERS.length}`, 60_000);
    assert.deepEqual((await app.execute(`return ${ROW_IDS};`)).sort(), COUNTERS);

    // Each counter initialises (its clock set, its name read): the table marks it ready and shows
    // the name the counter holds, which is stored as its profile.
    const ready = COUNTERS.map((id, i) => `${badgeOf(id)} === 'Ready' && ${nameOf(id)} === ${JSON.stringify(NAMES[i])}`).join(' && ');
    await app.waitFor(ready, 120_000);
    assert.equal(await profileName(db, COUNTERS[0]), NAMES[0]);
    assert.equal(await profileName(db, COUNTERS[1]), NAMES[1]);

    // Rename the second counter in place: the table shows the new name, the profile stores it.
    await renameInPage(app, COUNTERS[1], NAMES[1], RENAMED);
    await app.waitFor(`${nameOf(COUNTERS[1])} === ${JSON.stringify(RENAMED)}`, 60_000);
    assert.equal(await profileName(db, COUNTERS[1]), RENAMED);

    // Set its clock: the page shows the core's text in its success notice.
    await watch(app, 'toast', TOAST);
    await app.execute(`${deviceRow(COUNTERS[1])}.querySelector('[data-testid="device-sync-time"]').click();`);
    await eventually(async () => (await seen(app, 'toast')).includes('校准时间成功（保持连接）'), 'the clock set notice', 60_000);
    await app.waitFor(`!${deviceRow(COUNTERS[1])}.querySelector('[data-testid="device-sync-time"]').disabled`, 60_000);
    assert.equal(await app.execute(`return !!${DIALOG};`), false);

    // Flash the first counter's LED (it answers after 3 s): the bulb flashes until the counter
    // confirms, then the button is back to "Flash", with no alert.
    await watch(app, 'flash', flashStateOf(COUNTERS[0]));
    await app.execute(`${deviceRow(COUNTERS[0])}.querySelector('[data-testid="device-flash"]').click();`);
    await eventually(async () => (await seen(app, 'flash')).includes('Flashing… (flashing)'), 'the bulb flashing', 60_000);
    await app.waitFor(`${flashStateOf(COUNTERS[0])} === 'Flash' && !${deviceRow(COUNTERS[0])}.querySelector('[data-testid="device-flash"]').disabled`, 60_000);
    assert.equal(await app.execute(`return !!${DIALOG};`), false);
    assert.deepEqual((await seen(app, 'flash')).at(-1), 'Flash');
    await app.screenshot('user-day-devices.png');

    // Every tick stores one sample of every counter, all stamped with the tick's time.
    const ticks = async () =>
      (await query(db, 'SELECT recorded_at, count(*), group_concat(device_id) FROM pelmora_device_samples GROUP BY recorded_at ORDER BY recorded_at;'))
        .map(([at, n, ids]) => ({ at, n: Number(n), ids: ids.split(',').sort() }));
    await eventually(async () => (await ticks()).length >= TICKS, `${TICKS} ticks stored`, 240_000);
    // From the first tick that lists all of them on, every tick stores every counter. (A counter
    // heard for the first time ticks at once, which may fall in the same second as a timed tick.)
    const all = await ticks();
    const first = all.findIndex((tick) => new Set(tick.ids).size === COUNTERS.length);
    assert.ok(first >= 0 && first < all.length - 10, JSON.stringify(all));
    for (const tick of all.slice(first)) assert.deepEqual([...new Set(tick.ids)], COUNTERS, JSON.stringify(tick));
    // The counters ran bouts meanwhile: laps were counted and at least one bout has ended.
    await eventually(
      async () => Number((await query(db, `SELECT count(*) FROM pelmora_motion_events WHERE closed = 1 AND laps_sum >= ${MIN_LAPS};`))[0][0]) > 0,
      'a closed motion event',
      240_000,
    );
    // The table shows the latest tick of each counter.
    const latest = await app.execute(`return [...document.querySelectorAll('[data-testid="device-row"]')].map((tr) => tr.querySelectorAll('td')[6].textContent);`);
    assert.ok(latest.every((at) => /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(at)), JSON.stringify(latest));
    await app.screenshot('user-day-collecting.png');

    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Start collection'`, 30_000);
    // The last tick's upload may still be on its way; the command lane answers in order, so once
    // a later call is answered it has been stored.
    assert.equal((await app.invoke('get_device_table_rows')).ok, true);
    const [[stored]] = await query(db, 'SELECT count(*) FROM pelmora_device_samples;');
    const count = Number(stored);

    const today = dayKey();
    const expected = await expectedOfDay(db, today);
    assert.ok(expected.points > 0 && expected.events > 0, JSON.stringify(expected));
    await chartsShow(app, expected);
    await app.screenshot('user-day-chart.png');

    // The day's samples as CSV through the save dialog: a header and one line per sample.
    const saved = join(app.root, 'saved');
    await mkdir(saved);
    const csvPath = join(saved, 'day.csv');
    await click(app, '#main-tab-export');
    await app.waitFor(`!document.querySelector('[data-testid="export-button"]').disabled`);
    await click(app, '[data-testid="export-button"]');
    await saveThroughDialog(app, '导出采集数据（明细）', csvPath);
    await answerDialog(app, csvPath);
    const csv = (await readFile(csvPath, 'utf8')).replace(/^\uFEFF/, '').trim().split('\r\n');
    assert.equal(csv[0], '时间,设备名称,设备ID,增量圈数,当天圈数,速度');
    const [[ofToday]] = await query(db, `SELECT count(*) FROM pelmora_device_samples WHERE substr(recorded_at, 1, 10) = '${today}';`);
    assert.equal(csv.length - 1, Number(ofToday));
    for (const id of COUNTERS) assert.ok(csv.some((line) => line.includes(id)), `${id} in the CSV`);

    // The live database through the save dialog: a copy holding every sample.
    const copy = join(saved, 'copy.db');
    await openSettings(app);
    await app.execute(`${SETTINGS}.querySelector('[data-testid="settings-data"] button').click();`);
    await saveThroughDialog(app, '导出正式数据库', copy);
    await answerDialog(app, copy);
    await closeSettings(app);
    assert.deepEqual(await query(copy, 'SELECT count(*) FROM pelmora_device_samples;'), [[String(count)]]);

    // Another language: the whole page follows.
    await click(app, `button[aria-label="简体中文"]`);
    await app.waitFor(`document.documentElement.lang === 'zh-CN' && ${TOGGLE}.textContent === '开始采集'`);
    assert.equal(await app.execute(`return document.getElementById('main-tab-chart').textContent;`), '图表数据');
    await app.screenshot('user-day-chinese.png');

    // Restart on the same profile: the samples, the table, the charts and the language are back.
    await app.close({ keepProfile: true });
    app = await startApp({ root: app.root, args: ['--ble=sim'] });
    await app.waitFor(STARTED, 60_000);
    assert.equal(await app.execute(`return document.documentElement.lang;`), 'zh-CN');
    assert.deepEqual(await query(db, 'SELECT count(*) FROM pelmora_device_samples;'), [[String(count)]]);
    await app.waitFor(`${ROW_IDS}.length === ${COUNTERS.length}`, 60_000);
    assert.deepEqual((await app.execute(`return ${ROW_IDS};`)).sort(), COUNTERS);
    assert.equal(await app.execute(`return ${nameOf(COUNTERS[1])};`), RENAMED);
    await chartsShow(app, expected);
  } finally {
    delete process.env.COLLECTOR_SIM_WORLD;
    await app.close();
  }
});
