// The motion chart and the Export tab in the real window on a generated database whose last day is
// today: the chart shows the bouts of a picked day, and a CSV saved through the save dialog holds
// exactly the bytes collector-invoke writes for the same request.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { collectorInvoke, makeLiveDataset, startApp } from '../harness.mjs';

const run = promisify(execFile);
const DAYS = 7;
const DEVICES = 4;
const EXPORT_TITLE = '导出采集数据（明细）';
const pad = (n) => String(n).padStart(2, '0');
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  return d;
};
// Yesterday is a whole day of the generated data, nights with their bouts included.
const DAY = dayKey(daysAgo(1));
const STARTED = `!document.getElementById('app-boot-splash')
  && document.getElementById('main-panel-chart')?.childElementCount > 0`;

let app;
before(async () => {
  app = await startApp({
    prepare: async (a) => {
      await mkdir(a.dataDir, { recursive: true });
      await run(makeLiveDataset, [join(a.dataDir, 'collector.db'), String(DEVICES), String(DAYS), dayKey(daysAgo(DAYS - 1))]);
    },
  });
  await app.waitFor(STARTED, 60_000);
});
after(async () => {
  await app?.close();
});

const click = (selector) =>
  app.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, selector);
const clickText = (scope, text) =>
  app.execute(
    `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent === arguments[1]);
     if (!b) throw new Error('no button ' + arguments[1]); b.click();`,
    scope,
    text,
  );

test('the motion chart shows the bouts of the picked day', async () => {
  await click('#main-tab-chart');
  await app.waitFor(`!!document.querySelector('[data-testid="chart-view-motion"] [data-testid="motion-chart"]')`, 60_000);
  await clickText('#main-panel-chart', 'Motion stats');
  await app.waitFor(`!document.querySelector('[data-testid="chart-view-motion"]').hidden`);

  // One day: a single click in the calendar, then OK.
  await click('[data-testid="chart-view-motion"] [data-testid="filter-range"]');
  await app.waitFor(`!!document.querySelector('[role="dialog"] [data-day="${DAY}"] button')`);
  await click(`[role="dialog"] [data-day="${DAY}"]:not([data-outside]) button`);
  await clickText('[role="dialog"]', 'OK');

  // What the chart must show: the core's events of that day at the default lap filter of 10.
  const ranged = await app.invoke('get_live_motion_events', { deviceIds: null, minLaps: 10, fromDay: DAY, toDay: DAY });
  assert.equal(ranged.ok, true, JSON.stringify(ranged));
  const events = ranged.value.filter((e) => dayKey(new Date(e.startAtMs)) === DAY && e.lapsSum >= 10);
  assert.ok(events.length > 0, 'the generated day has bouts');
  // The ranged answer is the full answer cut to the day.
  const full = await app.invoke('get_live_motion_events', { deviceIds: null, minLaps: 10 });
  assert.deepEqual(ranged.value, full.value.filter((e) => e.dateKey === DAY));

  const devices = new Set(events.map((e) => e.deviceId)).size;
  const laps = events.reduce((n, e) => n + e.lapsSum, 0);
  await app.waitFor(
    `(() => {
      const chart = document.querySelector('[data-testid="chart-view-motion"] [data-testid="motion-chart"]');
      const cells = [...chart.querySelectorAll('[data-testid="motion-stats"] > div')].map((c) => c.lastElementChild.textContent);
      return chart.getAttribute('aria-busy') === 'false' && cells[0] === '${events.length}' && cells[1] === '${laps}'
        && chart.querySelector('[data-testid="motion-chart-canvas"]').dataset.series === '${devices}'
        && !!chart.querySelector('[data-testid="motion-chart-canvas"] canvas');
    })()`,
    60_000,
  );
  assert.equal(await app.execute(`return document.querySelector('[data-testid="chart-view-motion"] [data-testid="filter-range"]').textContent;`), `${DAY} — ${DAY}`);
  console.log(`${events.length} bouts of ${devices} devices on ${DAY}, ${laps} laps`);
  await app.screenshot('motion-chart.png');
});

// Saves through the GTK dialog and returns the path written.
async function exportThroughDialog(dataType, target) {
  await click(`[data-testid="export-type-${dataType}"]`);
  await click('[data-testid="export-button"]');
  const dialog = await app.waitForWindow(EXPORT_TITLE, 30_000);
  await app.xdotool('windowfocus', '--sync', dialog);
  await app.xdotool('key', '--window', dialog, 'ctrl+a');
  await app.xdotool('type', '--window', dialog, target);
  await app.xdotool('key', '--window', dialog, 'Return');
  const alert = `document.querySelector('[role="alertdialog"]')?.textContent ?? ''`;
  await app.waitFor(`(${alert}).includes('Exported successfully.')`, 60_000);
  assert.ok((await app.execute(`return ${alert};`)).includes(target));
  await clickText('[role="alertdialog"]', 'OK');
  await app.waitFor(`!document.querySelector('[role="alertdialog"]')`);
}

// The same request through the windowless core on the same profile.
async function exportThroughInvoke(request, target) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(app.root, 'data'),
    XDG_STATE_HOME: join(app.root, 'invoke-state'),
    COLLECTOR_INVOKE_SAVE_PATH: target,
  };
  const invoke = run(collectorInvoke, [], { env });
  invoke.child.stdin.end(`${JSON.stringify({ cmd: 'export_devices_save_as', args: { args: request } })}\n`);
  assert.equal((await invoke).stdout.trim(), JSON.stringify({ ok: true, value: target }));
}

test("an export through the save dialog writes the bytes of collector-invoke's for the same request", async () => {
  await click('#main-tab-export');
  // The filters are shared: the Export tab holds the day picked on the chart.
  await app.waitFor(`document.querySelector('#main-panel-export [data-testid="filter-range"]')?.textContent.includes('${DAY}')`);
  const folder = join(app.root, 'saved');
  await mkdir(folder);
  const requests = {
    trend: { filter: { kind: 'single', date: DAY }, deviceIds: null, mergeByHour: false, dataType: 'trend' },
    motion: { filter: { kind: 'single', date: DAY }, deviceIds: null, mergeByHour: false, dataType: 'motion', minLaps: 0 },
  };
  for (const [dataType, request] of Object.entries(requests)) {
    const fromPage = join(folder, `${dataType}-page.csv`);
    const fromInvoke = join(folder, `${dataType}-invoke.csv`);
    await exportThroughDialog(dataType, fromPage);
    await exportThroughInvoke(request, fromInvoke);
    const [page, invoked] = [await readFile(fromPage), await readFile(fromInvoke)];
    assert.ok(page.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'starts with the byte-order mark');
    assert.ok(page.toString('utf8').includes(DAY), `${dataType}: rows of ${DAY}`);
    assert.ok(page.equals(invoked), `${dataType}: ${page.length} bytes from the page, ${invoked.length} from collector-invoke`);
    console.log(`${dataType}: ${page.length} bytes, equal`);
  }
});
