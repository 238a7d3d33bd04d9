// A counter that stops answering in the middle of a command (fixtures/silent-counter-world.json:
// the first counter takes the rename to "Muted" and the LED request but never answers them; the
// world makes the link's reply waits four times shorter). In the real window: the rename ends at
// its reply wait with the time-out shown and the editor still open, the flash ends at its wait
// with nothing shown, the collection goes on, and the next commands to both counters work.
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';
import { DIALOG, STARTED, TOGGLE, answerDialog, deviceRow, eventually, query, renameInPage, seen, speedUpSamplingClock, watch } from '../steps.mjs';

const world = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/silent-counter-world.json');
const QUIET = 'C4:7F:0E:32:00:01';
const LOUD = 'C4:7F:0E:32:00:02';
const RENAME_TIMEOUT =
  'Rename failed: 等待设备应答超时：12 秒内未收到 SetNameOK。\n命令已写入，请检查设备是否在 FFE4 上上报字符串。\n蓝牙连接仍会保持。';
const SYNC_DONE = '校准时间成功（保持连接）';

const nameOf = (id) => `${deviceRow(id)}?.querySelector('[data-testid="device-name"]')?.textContent`;
const button = (id, testid) => `${deviceRow(id)}.querySelector('[data-testid="${testid}"]')`;
const flashStateOf = (id) =>
  `${button(id, 'device-flash')}.title + (${button(id, 'device-flash')}.querySelector('.animate-flash-led') ? ' (flashing)' : '')`;
const TOAST = `document.querySelector('[data-testid="status-toast"][data-variant="success"]')?.textContent`;
const idle = (id) => `!${button(id, 'device-sync-time')}.disabled && !${button(id, 'device-flash')}.disabled`;

async function syncClock(app, id) {
  await watch(app, 'toast', TOAST);
  await app.execute(`${button(id, 'device-sync-time')}.click();`);
  await eventually(async () => (await seen(app, 'toast')).includes(SYNC_DONE), `the clock of ${id} set`, 60_000);
  await app.waitFor(idle(id), 60_000);
  assert.equal(await app.execute(`return !!${DIALOG};`), false);
}

test('a counter that stops answering: each command ends at its reply wait, the app goes on, the next commands work', async () => {
  process.env.COLLECTOR_SIM_WORLD = world;
  const app = await startApp({ args: ['--ble=sim'] });
  try {
    const db = join(app.dataDir, 'collector.db');
    const samples = async () => Number((await query(db, 'SELECT count(*) FROM pelmora_device_samples;'))[0][0]);
    const profileName = async (id) => (await query(db, `SELECT name FROM pelmora_device_profiles WHERE device_id = '${id}';`))[0]?.[0];
    await app.waitFor(STARTED, 60_000);
    await speedUpSamplingClock(app, 30);
    await app.execute(`${TOGGLE}.click();`);
    await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 30_000);
    await app.waitFor(`${nameOf(QUIET)} === 'Wheel Quiet' && ${nameOf(LOUD)} === 'Wheel Loud' && ${idle(QUIET)} && ${idle(LOUD)}`, 120_000);

    // The rename the counter never answers: "Saving…" while the command waits, then the time-out
    // in the rename alert; the editor stays open with the typed name, and nothing is renamed.
    // Meanwhile no other device action can start.
    await watch(app, 'save', `${deviceRow(QUIET)}.querySelector('[data-testid="device-name-input"]')?.nextElementSibling.textContent`);
    await watch(app, 'others', `${button(LOUD, 'device-sync-time')}.disabled + ' ' + ${button(LOUD, 'device-flash')}.disabled`);
    const started = Date.now();
    await renameInPage(app, QUIET, 'Wheel Quiet', 'Muted');
    await answerDialog(app, RENAME_TIMEOUT, 60_000);
    const renameMs = Date.now() - started;
    assert.ok((await seen(app, 'save')).includes('Saving…'), JSON.stringify(await seen(app, 'save')));
    assert.deepEqual(await seen(app, 'others'), ['false false', 'true true', 'false false']);
    assert.equal(await app.execute(`return ${deviceRow(QUIET)}.querySelector('[data-testid="device-name-input"]').value;`), 'Muted');
    assert.equal(await profileName(QUIET), 'Wheel Quiet');

    // The collection went on meanwhile and goes on: ticks keep storing samples.
    const before = await samples();
    await eventually(async () => (await samples()) > before, 'a tick after the time-out', 60_000);

    // The same counter answers the next rename, from the editor left open.
    await renameInPage(app, QUIET, 'Wheel Quiet', 'Hushed');
    await app.waitFor(`${nameOf(QUIET)} === 'Hushed'`, 60_000);
    assert.equal(await profileName(QUIET), 'Hushed');
    assert.equal(await app.execute(`return !!${DIALOG};`), false);

    // The flash the counter never confirms: the bulb flashes until the wait is over, then the
    // button is back to "Flash" and nothing is shown (the counter may have flashed).
    await watch(app, 'flash', flashStateOf(QUIET));
    const flashStarted = Date.now();
    await app.execute(`${button(QUIET, 'device-flash')}.click();`);
    await eventually(async () => (await seen(app, 'flash')).includes('Flashing… (flashing)'), 'the bulb flashing', 60_000);
    await app.waitFor(`${flashStateOf(QUIET)} === 'Flash' && ${idle(QUIET)}`, 60_000);
    const flashMs = Date.now() - flashStarted;
    assert.equal(await app.execute(`return !!${DIALOG};`), false);
    await app.screenshot('silent-counter.png');

    // The next commands work: the other counter's clock, then the silent one's.
    await syncClock(app, LOUD);
    await syncClock(app, QUIET);
    console.log(`rename time-out after ${renameMs} ms, unconfirmed flash after ${flashMs} ms (waits 3 s and 5 s)`);
  } finally {
    delete process.env.COLLECTOR_SIM_WORLD;
    await app.close();
  }
});
