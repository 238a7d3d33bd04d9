// The live database stops taking writes in the middle of a collection (the file made immutable,
// which holds for root too): the window says so once, the app keeps running and ticking, nothing
// stored before is lost, and once the file takes writes again the next ticks are stored.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { startApp } from '../harness.mjs';
import { DIALOG, STARTED, TOGGLE, click, eventually, query, speedUpSamplingClock } from '../steps.mjs';

const run = promisify(execFile);
const world = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/day-world.json');
const UPDATED = `[...document.querySelectorAll('[data-testid="device-row"]')].map((tr) => tr.querySelectorAll('td')[6].textContent).join()`;

async function samples(db) {
  return (await query(db, 'SELECT sample_id, device_id, recorded_at, incremental FROM pelmora_device_samples ORDER BY sample_id;')).map((r) => r.join('|'));
}

test('a database that stops taking writes: a clear error, the app goes on, nothing stored is lost', async (t) => {
  process.env.COLLECTOR_SIM_WORLD = world;
  const app = await startApp({ args: ['--ble=sim'] });
  const db = join(app.dataDir, 'collector.db');
  let immutable = false;
  try {
    await app.waitFor(STARTED, 60_000);
    await speedUpSamplingClock(app, 30);
    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 30_000);
    await eventually(async () => (await samples(db)).length >= 9, 'three ticks stored', 120_000);

    const before = await samples(db);
    try {
      await run('chattr', ['+i', db]);
      immutable = true;
    } catch (e) {
      t.skip(`this file system or user cannot make a file immutable: ${e.message}`);
      return;
    }
    await app.waitFor(`${DIALOG}?.textContent.includes('Samples could not be saved: ')`, 120_000);
    await app.screenshot('database-fault.png');

    // Still running: the clock ticks on, the core answers and the collection stays on. Reads fail
    // too while the file refuses writes, so the trend chart may say so as well, but not while its
    // tab is hidden, and not again at every tick; the failed saves are said once.
    const said = [];
    const dismiss = async () => {
      const text = await app.execute(`const d = ${DIALOG}; if (!d) return null;
        const text = d.textContent; [...d.querySelectorAll('button')].pop().click(); return text;`);
      if (text !== null) said.push(text);
    };
    const chartSaid = () => said.filter((text) => text.startsWith('Failed to load live chart'));
    const ticksPass = async (n) => {
      for (let ticks = 0; ticks < n; ticks++) {
        const shown = await app.execute(`return ${UPDATED};`);
        await eventually(async () => {
          await dismiss();
          return (await app.execute(`return ${UPDATED};`)) !== shown;
        }, 'a tick while the file refuses writes', 120_000);
      }
    };
    await ticksPass(2);
    assert.deepEqual(chartSaid(), []);
    await click(app, '#main-tab-chart');
    await ticksPass(3);
    await dismiss();
    assert.ok(chartSaid().length <= 1, JSON.stringify(said));
    await click(app, '#main-tab-devices');
    assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
    assert.equal(await app.execute(`return ${TOGGLE}.textContent;`), 'Stop collection');

    // Writable again: what was stored before the fault is all there, and new ticks are stored.
    await run('chattr', ['-i', db]);
    immutable = false;
    // (A write that failed left its journal behind; the app's next write rolls it back, and only
    // then can a reader beside the app see the file.)
    const [[lastBefore]] = await query(db, 'SELECT max(sample_id) FROM pelmora_device_samples;');
    await eventually(async () => {
      await dismiss();
      return Number((await query(db, 'SELECT max(sample_id) FROM pelmora_device_samples;'))[0][0]) > Number(lastBefore);
    }, 'a tick stored after the fault', 120_000);
    const after = await samples(db);
    assert.deepEqual(after.slice(0, before.length), before);
    assert.deepEqual(await query(db, 'PRAGMA integrity_check;'), [['ok']]);
    await dismiss();
    console.log(`said: ${JSON.stringify(said)}`);
    const saves = said.filter((text) => text.startsWith('Samples could not be saved: '));
    assert.equal(saves.length, 1, JSON.stringify(said));
    assert.ok(said.every((text) => text.startsWith('Samples could not be saved: ') || text.startsWith('Failed to load live chart')), JSON.stringify(said));

    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Start collection'`, 30_000);
  } finally {
    if (immutable) await run('chattr', ['-i', db]).catch(() => {});
    delete process.env.COLLECTOR_SIM_WORLD;
    await app.close();
  }
});
