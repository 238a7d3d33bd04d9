// The start-to-chart path of a day through BlueZ (`--ble=bluez`): the fake BlueZ on a private bus
// with two counters broadcasting encrypted day counts under a key of the test's own. Start
// collecting: both counters appear, are initialised over GATT and show the names they store; every
// tick (sped up to one every 2 s) stores a sample of both while their wheels turn; stop ends the
// adapter's discovery; the trend chart shows today's points. Skipped where python3-dbusmock is
// not installed.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';
import { fakeBluezMissing, startFakeBluez } from '../fake_bluez.mjs';
import { ROW_IDS, STARTED, TOGGLE, click, dayKey, eventually, query, speedUpSamplingClock } from '../steps.mjs';

const KEY = '00112233445566778899aabbccddeeff'; // not the build's default: the app must use COLLECTOR_ADV_KEY
const COUNTERS = [
  { address: 'C4:7F:0E:11:22:01', name: 'PelmoraCounter-2201', rssi: -58, stored: 'Wheel A', first: 17, laps: 3 },
  { address: 'C4:7F:0E:11:22:02', name: 'PelmoraCounter-2202', rssi: -71, stored: '轮子二号', first: 42, laps: 5 },
];
const IDS = COUNTERS.map((c) => c.address);
const TICKS = 8;

const TREND_COUNT = `document.querySelectorAll('[data-testid="trend-stats"] > div')[4]?.children[1].firstChild.textContent`;
const TREND_IDLE = `document.querySelector('[data-testid="trend-chart"]')?.getAttribute('aria-busy') === 'false'`;
const ROWS = `[...document.querySelectorAll('[data-testid="device-row"]')].map((tr) => [tr.dataset.deviceId,
  tr.querySelector('[data-testid="device-name"]').textContent, tr.querySelector('[data-testid="device-sync-badge"]').textContent])`;

const missing = await fakeBluezMissing();
// CTest reports the case as skipped on this line (see CMakeLists.txt).
if (missing) console.log(`e2e-skip: ${missing}`);

test('a day over BlueZ: start, both counters initialised with their names, a sample each tick, stop, the trend chart', { skip: missing ?? false }, async () => {
  const bluez = await startFakeBluez();
  let app;
  try {
    const date = Number(dayKey().replaceAll('-', ''));
    const advertise = (c, todayCount) => bluez.call('advertise', { address: c.address, key: KEY, date, todayCount, everyMs: 300 });
    for (const c of COUNTERS) {
      await bluez.call('add_counter', { address: c.address, name: c.name, rssi: c.rssi });
      await bluez.call('set_stored_name', { address: c.address, name: c.stored });
      await advertise(c, c.first);
    }

    // Only the fake's bus: the app never reaches the machine's system bus.
    process.env.DBUS_SYSTEM_BUS_ADDRESS = bluez.address;
    process.env.COLLECTOR_ADV_KEY = KEY;
    app = await startApp({ args: ['--ble=bluez'] });
    const db = join(app.dataDir, 'collector.db');
    await app.waitFor(STARTED, 60_000);
    await speedUpSamplingClock(app, 30);

    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 60_000);
    await app.waitFor(`${ROW_IDS}.length === ${COUNTERS.length}`, 60_000);
    assert.deepEqual((await app.execute(`return ${ROW_IDS};`)).sort(), IDS);
    // Initialised over GATT (clock set, stored name read): the table shows the stored names.
    const initialised = JSON.stringify(COUNTERS.map((c) => [c.address, c.stored, 'Ready']));
    await app.waitFor(`JSON.stringify(${ROWS}.sort()) === ${JSON.stringify(initialised)}`, 120_000);
    assert.deepEqual(await query(db, 'SELECT device_id, name FROM pelmora_device_profiles ORDER BY device_id;'),
      COUNTERS.map((c) => [c.address, c.stored]));

    // Every tick stores one sample of each counter; the wheels turn between ticks.
    const ticks = async () =>
      (await query(db, 'SELECT recorded_at, group_concat(device_id) FROM pelmora_device_samples GROUP BY recorded_at ORDER BY recorded_at;'))
        .map(([at, ids]) => ({ at, ids: ids.split(',').sort() }));
    // A counter heard for the first time is sampled at once: both first samples carry the first counts.
    await eventually(async () => {
      const stored = await ticks();
      return IDS.every((id) => stored.some((t) => t.ids.includes(id)));
    }, 'a sample of each counter', 60_000);
    const counts = new Map(COUNTERS.map((c) => [c.address, c.first]));
    let seen = 0;
    await eventually(async () => {
      const n = (await ticks()).length;
      if (n > seen) {
        seen = n;
        for (const c of COUNTERS) {
          counts.set(c.address, counts.get(c.address) + c.laps);
          await advertise(c, counts.get(c.address));
        }
      }
      return n >= TICKS;
    }, `${TICKS} ticks stored`, 240_000);
    const all = await ticks();
    const firstFull = all.findIndex((t) => t.ids.length === IDS.length);
    assert.ok(firstFull >= 0 && firstFull < all.length - 4, JSON.stringify(all));
    for (const t of all.slice(firstFull)) assert.deepEqual(t.ids, IDS, JSON.stringify(all));
    await app.screenshot('bluez-day-collecting.png');

    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Start collection'`, 60_000);
    await eventually(async () => !(await bluez.call('discovering')), "the adapter's discovery ended", 60_000);
    // The command lane answers in order: once a later call is answered, the last tick is stored.
    assert.equal((await app.invoke('get_device_table_rows')).ok, true);

    // The counts were read through the test's key: each counter's increments add up to how far its
    // count went from the first broadcast.
    for (const c of COUNTERS) {
      const [[first, last, sum, points]] = await query(db,
        `SELECT min(today_count), max(today_count), sum(incremental), sum(incremental > 0) FROM pelmora_device_samples WHERE device_id = '${c.address}';`);
      assert.equal(Number(first), c.first, c.address);
      assert.equal(Number(sum), Number(last) - c.first, c.address);
      assert.ok(Number(points) >= 2, `${c.address}: ${points} samples with laps`);
    }
    // Everything went through the fake: discovery on hci0 and the requests to both counters.
    const calls = await bluez.call('call_log');
    assert.ok(calls.some(([target, method]) => target === 'hci0' && method === 'StartDiscovery'), JSON.stringify(calls));
    for (const id of IDS) assert.ok(calls.some(([target, method]) => target === id && method === 'WriteValue'), id);

    const [[points]] = await query(db, `SELECT count(*) FROM pelmora_device_samples WHERE incremental > 0 AND substr(recorded_at, 1, 10) = '${dayKey()}';`);
    await click(app, '#main-tab-chart');
    await app.waitFor(`${TREND_IDLE} && ${TREND_COUNT} === new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(${Number(points)})`, 60_000);
    await app.waitFor(`!!document.querySelector('[data-testid="trend-canvas"] canvas')`, 60_000);
    await app.screenshot('bluez-day-chart.png');
  } finally {
    delete process.env.DBUS_SYSTEM_BUS_ADDRESS;
    delete process.env.COLLECTOR_ADV_KEY;
    await app?.close();
    await bluez.close();
  }
});
