// Demo mode in the real window, on a profile that already holds live data: switching it on shows
// the demo rows and both charts, a demo export goes through the save dialog, switching it off
// brings the live rows back, and the live database file is not touched by any of it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { makeLiveDataset, startApp } from '../harness.mjs';
import { ROW_IDS, SETTINGS, STARTED, answerDialog, click, closeSettings, dayKey, openSettings, saveThroughDialog } from '../steps.mjs';

const LIVE_DEVICES = 3;
const DEMO_EVENT_DAYS = ['2026-06-16', '2026-06-27'];
const DEMO_BUTTON = `${SETTINGS}?.querySelector('[data-testid="settings-demo"] button')`;

async function fileState(path) {
  const bytes = await readFile(path);
  const { mtimeMs, size } = await stat(path);
  return { sha256: createHash('sha256').update(bytes).digest('hex'), mtimeMs, size };
}

test('demo mode shows the demo rows and charts and leaves the live database alone', async () => {
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  const app = await startApp({
    prepare: async (a) => {
      await mkdir(a.dataDir, { recursive: true });
      await promisify(execFile)(makeLiveDataset, [join(a.dataDir, 'collector.db'), String(LIVE_DEVICES), '2', dayKey(yesterday)]);
    },
  });
  try {
    const live = join(app.dataDir, 'collector.db');
    await app.waitFor(STARTED, 60_000);
    await app.waitFor(`${ROW_IDS}.length === ${LIVE_DEVICES}`, 60_000);
    const liveIds = await app.execute(`return ${ROW_IDS};`);
    // The lane answers in order: once this is answered, every start-up call before it has run.
    assert.equal((await app.invoke('get_device_table_rows')).ok, true);
    const before = await fileState(live);

    await openSettings(app);
    await app.execute(`${DEMO_BUTTON}.click();`);
    await app.waitFor(`${DEMO_BUTTON}.getAttribute('aria-pressed') === 'true' && ${DEMO_BUTTON}.textContent === 'Exit demo'`, 120_000);
    await closeSettings(app);
    await app.waitFor(`!!document.querySelector('[data-testid="device-demo-badge"]') && ${ROW_IDS}.length > 0`, 60_000);
    const demoIds = await app.execute(`return ${ROW_IDS};`);
    assert.ok(demoIds.every((id) => !liveIds.includes(id)), `demo rows ${JSON.stringify(demoIds)}`);

    await click(app, '#main-tab-chart');
    await app.waitFor(`(() => {
      const busy = document.querySelector('[data-testid="trend-chart"]')?.getAttribute('aria-busy');
      const count = document.querySelectorAll('[data-testid="trend-stats"] > div')[4]?.children[1].firstChild.textContent;
      return busy === 'false' && !!document.querySelector('[data-testid="trend-canvas"] canvas') && /[1-9]/.test(count ?? '');
    })()`, 120_000);
    await app.screenshot('demo-trend.png');
    // A demo export is written from the demo database.
    const csvPath = join(app.root, 'demo.csv');
    await click(app, '#main-tab-export');
    await app.waitFor(`!document.querySelector('[data-testid="export-button"]').disabled`, 60_000);
    await click(app, '[data-testid="export-button"]');
    await saveThroughDialog(app, '导出演示库采集数据（明细）', csvPath);
    await answerDialog(app, csvPath);
    const csv = (await readFile(csvPath, 'utf8')).trim().split('\r\n');
    assert.ok(csv.length > 1, `${csv.length} lines`);
    assert.ok(csv.slice(1).every((line) => !liveIds.some((id) => line.includes(id))), 'no live device in the demo export');

    // The demo's motion events lie on fixed days in June 2026: the user picks them in the calendar.
    await click(app, '#main-tab-chart');
    await app.execute(`[...document.querySelectorAll('#main-panel-chart button[aria-pressed]')][1].click();`);
    await click(app, '[data-testid="chart-view-motion"] [data-testid="filter-range"]');
    for (const day of DEMO_EVENT_DAYS) {
      const button = `[data-day="${day}"]:not([data-outside]) button`;
      await app.waitFor(`!!document.querySelector('.rdp-button_previous')`);
      for (let i = 0; i < 24 && !(await app.execute(`return !!document.querySelector('${button}');`)); i++) {
        await click(app, '.rdp-button_previous');
      }
      await click(app, button);
    }
    await app.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'OK').click();`);
    await app.waitFor(`document.querySelector('[data-testid="motion-chart"]')?.getAttribute('aria-busy') === 'false'
      && Number(document.querySelector('[data-testid="motion-chart-canvas"]').dataset.series) > 0
      && Number(document.querySelectorAll('[data-testid="motion-stats"] > div')[0].children[1].textContent) > 0`, 60_000);
    await app.screenshot('demo-motion.png');

    // Back to live: the live rows return.
    await click(app, '#main-tab-devices');
    await openSettings(app);
    await app.execute(`${DEMO_BUTTON}.click();`);
    await app.waitFor(`${DEMO_BUTTON}.getAttribute('aria-pressed') === 'false'`, 60_000);
    await closeSettings(app);
    await app.waitFor(`!document.querySelector('[data-testid="device-demo-badge"]') && ${ROW_IDS}.length === ${LIVE_DEVICES}`, 60_000);
    assert.deepEqual((await app.execute(`return ${ROW_IDS};`)).sort(), [...liveIds].sort());

    assert.equal((await app.invoke('get_device_table_rows')).ok, true);
    assert.deepEqual(await fileState(live), before);
    for (const side of ['-journal', '-wal']) assert.equal(existsSync(live + side), false, `${live}${side}`);
  } finally {
    await app.close();
  }
});
