// A collection in the real window on the simulated adapter with two counters: start lists both,
// the first tick stores their samples, stop ends the scan; a screenshot of the filled table.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';

const run = promisify(execFile);
const world = resolve(dirname(fileURLToPath(import.meta.url)), '../../sim/two-counters-world.json');

const STARTED = `!document.getElementById('app-boot-splash')
  && document.getElementById('main-panel-chart')?.childElementCount > 0`;
const TOGGLE = `document.querySelector('[data-testid="collection-toggle"]')`;
const ROW_IDS = `[...document.querySelectorAll('[data-testid="device-row"]')].map((tr) => tr.dataset.deviceId)`;
const COUNTERS = ['C4:7F:0E:11:22:01', 'C4:7F:0E:11:22:02'];

test('start lists both counters, the first tick stores their samples, stop ends the scan', async () => {
  process.env.COLLECTOR_SIM_WORLD = world;
  const app = await startApp({ args: ['--ble=sim'] });
  try {
    await app.waitFor(STARTED, 60_000);
    assert.equal(await app.execute(`return ${TOGGLE}.textContent;`), 'Start collection');
    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 60_000);
    await app.waitFor(`${ROW_IDS}.length === 2`, 60_000);
    // The table lists counters in the order they were first heard, which the radio decides.
    assert.deepEqual((await app.execute(`return ${ROW_IDS};`)).sort(), COUNTERS);

    // Every device heard for the first time was sampled at once, increment 0 on the first tick.
    const db = join(app.dataDir, 'collector.db');
    const query = 'SELECT device_id, incremental, speed, recorded_at FROM pelmora_device_samples ORDER BY sample_id;';
    // A read that meets the app's write is busy: it counts as nothing stored yet.
    const stored = async () => {
      const { stdout } = await run('sqlite3', ['-separator', '|', db, query]).catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n').filter(Boolean).map((line) => line.split('|'));
    };
    const shown = await app.execute(`return [...document.querySelectorAll('[data-testid="device-row"]')].map((tr) =>
      [tr.dataset.deviceId, tr.querySelectorAll('td')[6].textContent]);`);
    // The upload is not awaited by the page: wait for the rows the table shows to be stored.
    let rows = [];
    for (const deadline = Date.now() + 60_000; ; ) {
      rows = await stored();
      if (shown.every(([id, at]) => rows.some((r) => r[0] === id && r[3] === at))) break;
      assert.ok(Date.now() < deadline, `stored ${JSON.stringify(rows)}, shown ${JSON.stringify(shown)}`);
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.deepEqual([...new Set(rows.map((r) => r[0]))].sort(), COUNTERS);
    for (const [id, updatedAt] of shown) {
      assert.match(updatedAt, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
      // A device's first sample of a collection counts nothing yet.
      assert.deepEqual(rows.find((r) => r[0] === id).slice(1, 3), ['0', '0.0']);
    }
    const names = await app.execute(`return [...document.querySelectorAll('[data-testid="device-name"]')].map((n) => n.textContent);`);
    assert.equal(names.length, 2);
    assert.ok(names.every((n) => n.trim() !== ''), JSON.stringify(names));
    const file = await app.screenshot('devices-collecting.png');
    console.log(`screenshot: ${file}`);

    // Stop: the scan loop reports its end on the debug trace.
    await app.executeAsync(`
      window.__traces = [];
      window.__collector.listen('ble-debug-log', (line) => window.__traces.push(line.trace)).then(() => done(1));`);
    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Start collection'`, 60_000);
    await app.waitFor(`window.__traces.includes('scan_stop')`, 60_000);
    assert.equal(await app.execute(`return document.querySelectorAll('[data-testid="collecting-indicator"]').length;`), 0);
    assert.equal(await app.execute(`return document.querySelectorAll('[role="alertdialog"]').length;`), 0);
  } finally {
    delete process.env.COLLECTOR_SIM_WORLD;
    await app.close();
  }
});
