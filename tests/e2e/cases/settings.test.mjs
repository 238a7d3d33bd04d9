// The settings dialog in the real window: it opens from the sidebar, the log switch survives a
// restart, "clear data" empties the device table, and a factory reset brings the app back to its
// first start.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';

// Start-up is over once the chart panel has mounted (the last start-up step, at the first idle moment).
const STARTED = `!document.getElementById('app-boot-splash')
  && document.getElementById('main-panel-chart')?.childElementCount > 0`;
const SETTINGS = `document.querySelector('[role="dialog"][aria-labelledby="settings-modal-title"]')`;
const LOG_SWITCH = `${SETTINGS}?.querySelector('[role="switch"]')`;
const DIALOG = `document.querySelector('[data-testid="app-dialog"]')`;
const DEVICE = 'AA:BB:CC:DD:EE:01';

async function openSettings(app) {
  await app.execute(`document.querySelector('[data-testid="settings-button"]').click();`);
  await app.waitFor(`!!${SETTINGS}`);
}

/** Clicks the main button of the alert or confirmation that shows, after checking its text. */
async function answerDialog(app, expected) {
  await app.waitFor(`!!${DIALOG}`);
  const text = await app.execute(`return ${DIALOG}.textContent;`);
  assert.ok(text.includes(expected), text);
  await app.execute(`[...${DIALOG}.querySelectorAll('button')].pop().click();`);
  await app.waitFor(`!${DIALOG}`);
}

const DEVICE_SHOWN = `document.querySelector('#main-panel-devices')?.textContent.includes(${JSON.stringify(DEVICE)})`;
// The device table is a panel of its own; until it is built the Devices tab is empty, and only the
// stored rows can be checked.
const TABLE_BUILT = `document.querySelector('#main-panel-devices')?.childElementCount > 0`;

/**
 * Stores one sample of DEVICE and reloads the page, which then reads it back into the device
 * table. Answers whether the table is there to look at.
 */
async function showStoredDevice(app) {
  const recordedAt = new Date().toISOString().slice(0, 19).replace('T', ' ');
  const samples = [{ deviceId: DEVICE, incremental: 3, todayCount: 42, synced: false, speed: 3, recordedAt }];
  assert.deepEqual(await app.invoke('append_device_samples', { samples }), { ok: true, value: null });
  assert.equal((await app.invoke('get_device_table_rows')).value.length, 1);
  await reloadPage(app);
  const tableBuilt = await app.execute(`return ${TABLE_BUILT};`);
  if (tableBuilt) await app.waitFor(DEVICE_SHOWN);
  return tableBuilt;
}

async function reloadPage(app) {
  await app.execute(`window.__old = true; location.reload();`);
  await app.waitFor(`!window.__old && ${STARTED}`, 60_000);
}

test('settings open from the sidebar, and the log switch keeps its state across a restart', async () => {
  let app = await startApp();
  try {
    await app.waitFor(STARTED, 60_000);
    await openSettings(app);
    await app.waitFor(`${LOG_SWITCH}.getAttribute('aria-checked') === 'true'`);
    await app.execute(`${LOG_SWITCH}.click();`);
    await app.waitFor(`${LOG_SWITCH}.getAttribute('aria-checked') === 'false' && !${LOG_SWITCH}.disabled`);
    assert.equal(await readFile(join(app.dataDir, 'log_enabled'), 'utf8'), '0');
    await app.screenshot('settings.png');

    await app.close({ keepProfile: true });
    app = await startApp({ root: app.root });
    await app.waitFor(STARTED, 60_000);
    assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: false });
    await openSettings(app);
    await app.waitFor(`${LOG_SWITCH}.getAttribute('aria-checked') === 'false'`);
    // Escape closes the dialog.
    await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));`);
    await app.waitFor(`!${SETTINGS}`);
  } finally {
    await app.close();
  }
});

test('"clear data" empties the device table', async () => {
  const app = await startApp();
  try {
    await app.waitFor(STARTED, 60_000);
    const tableBuilt = await showStoredDevice(app);

    await openSettings(app);
    await app.execute(`${SETTINGS}.querySelector('[data-testid="settings-data"] button:nth-of-type(2)').click();`);
    await answerDialog(app, 'Delete all sampled rows');
    await app.waitFor(`${SETTINGS}.querySelector('[data-testid="settings-data"] button:nth-of-type(2)').textContent === 'Clear data'`);
    assert.deepEqual(await app.invoke('get_device_table_rows'), { ok: true, value: [] });
    if (tableBuilt) await app.waitFor(`!(${DEVICE_SHOWN})`);
    // Read again from storage, the table stays empty.
    await reloadPage(app);
    assert.equal(await app.execute(`return ${DEVICE_SHOWN};`), false);
  } finally {
    await app.close();
  }
});

test('a factory reset brings the app back to its first start', async () => {
  const app = await startApp();
  try {
    await app.waitFor(STARTED, 60_000);
    await app.execute(`document.querySelector('button[aria-label="简体中文"]').click();
      localStorage.setItem('pelmora-collector.ble-log-device-id-history', '["${DEVICE}"]');`);
    await app.waitFor(`document.documentElement.lang === 'zh-CN'`);
    const tableBuilt = await showStoredDevice(app);

    await openSettings(app);
    await app.execute(`window.__old = true; ${SETTINGS}.querySelector('[data-testid="settings-reset"] button').click();`);
    await answerDialog(app, '此操作不可恢复');
    await app.waitFor(`!window.__old && ${STARTED}`, 60_000);

    const state = await app.execute(`return {
      lang: document.documentElement.lang,
      stored: [localStorage.getItem('collector.locale'), localStorage.getItem('pelmora-collector.ble-log-device-id-history')],
      settingsOpen: !!${SETTINGS},
      dialogs: document.querySelectorAll('[role="alertdialog"]').length,
      selected: document.querySelector('[role="tab"][aria-selected="true"]')?.id,
    };`);
    assert.deepEqual(state, { lang: 'en', stored: [null, null], settingsOpen: false, dialogs: 0, selected: 'main-tab-devices' });
    assert.deepEqual(await app.invoke('get_device_table_rows'), { ok: true, value: [] });
    if (tableBuilt) assert.equal(await app.execute(`return ${DEVICE_SHOWN};`), false);
    await app.screenshot('settings-after-reset.png');
  } finally {
    await app.close();
  }
});
