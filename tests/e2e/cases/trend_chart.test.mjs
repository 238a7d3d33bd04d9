// The trend chart in the real window on a generated database whose last day is today: the Chart
// tab draws today's points, another week is picked through the calendar, and the core's memory
// stays flat while the chart loads again and again. COLLECTOR_TREND_DAYS and
// COLLECTOR_TREND_DEVICES size the data set (default 30 days of 4 counters; 365 x 20 is the
// manual check of a year).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { makeLiveDataset, startApp } from '../harness.mjs';

const DAYS = Number(process.env.COLLECTOR_TREND_DAYS ?? 30);
const DEVICES = Number(process.env.COLLECTOR_TREND_DEVICES ?? 4);
const pad = (n) => String(n).padStart(2, '0');
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n) => {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - n);
  return d;
};

let app;
before(async () => {
  app = await startApp({
    prepare: async (a) => {
      await mkdir(a.dataDir, { recursive: true });
      if (process.env.COLLECTOR_TREND_DATABASE) await copyFile(process.env.COLLECTOR_TREND_DATABASE, join(a.dataDir, 'collector.db'));
      else await promisify(execFile)(makeLiveDataset, [join(a.dataDir, 'collector.db'), String(DEVICES), String(DAYS), dayKey(daysAgo(DAYS - 1))]);
    },
  });
});
after(async () => {
  await app?.close();
});

// What the statistics must count for a range: the samples of those days with laps above zero.
async function pointsOf(fromDay, toDay) {
  const answer = await app.invoke('get_live_chart_series', { deviceIds: null, fromDay, toDay });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const inRange = (p) => p.dateKey >= fromDay && p.dateKey <= toDay;
  return answer.value.reduce((n, s) => n + s.samples.filter((p) => inRange(p) && p.laps > 0).length, 0);
}

// The count cell, as the page writes it in the user's number format.
async function waitForCount(expected) {
  await app.waitFor(`(() => {
    const c = document.querySelectorAll('[data-testid="trend-stats"] > div')[4];
    const busy = document.querySelector('[data-testid="trend-chart"]')?.getAttribute('aria-busy');
    const want = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(${expected});
    return busy === 'false' && c && c.children[1].firstChild.textContent === want;
  })()`, 60_000);
}

// Where the time goes, for the figures in the README: from `startTiming` on, the page's marks of
// the chart's load and drawing (trend-request, -reply, -prepared, -drawn, -finished) and the
// longest time between two frames (the longest the window stood still).
async function startTiming() {
  await app.execute(`performance.clearMarks(); window.__frames = { last: performance.now(), longest: 0, at: 0, on: true };
    const tick = (t) => { const f = window.__frames; if (t - f.last > f.longest) { f.longest = t - f.last; f.at = f.last; } f.last = t; if (f.on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick); window.__clicked = performance.now();`);
}
async function reportTiming(label) {
  // The drawing ends with the chart's animation, if it has one.
  await app.waitFor(`performance.getEntriesByName('trend-finished').length > 0`, 10_000).catch(() => {});
  const text = await app.execute(`const f = window.__frames; f.on = false;
    const now = performance.now(), t0 = window.__clicked;
    if (now - f.last > f.longest) { f.longest = now - f.last; f.at = f.last; }
    const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('trend-')).map((m) => m.name.slice(6) + ' ' + Math.round(m.startTime - t0));
    return marks.join(', ') + '; longest frame ' + Math.round(f.longest) + ' ms from ' + Math.round(f.at - t0);`);
  console.log(`${label} (ms from the click): ${text}`);
}

const click = (selector) =>
  app.execute(`const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`, selector);

test("the Chart tab draws today's points, and another week when it is picked", async () => {
  const today = dayKey(new Date());
  const expectedToday = await pointsOf(today, today);
  assert.ok(expectedToday > 0, 'the generated data set has points today');

  await startTiming();
  await click('#main-tab-chart');
  await waitForCount(expectedToday);
  const ms = await app.execute('return performance.now() - window.__clicked;');
  console.log(`today's ${expectedToday} points of ${DEVICES} devices over ${DAYS} days drawn ${Math.round(ms)} ms after the click`);
  await reportTiming('today');
  await app.waitFor(`!!document.querySelector('[data-testid="trend-canvas"] canvas')`, 60_000);

  const from = dayKey(daysAgo(13));
  const to = dayKey(daysAgo(7));
  await click('[data-testid="filter-range"]');
  await app.waitFor(`!!document.querySelector('[data-day="${from}"] button')`);
  // The calendar opens on today's month; the week may start in the month before.
  for (const day of [from, to]) {
    for (let i = 0; i < 2 && !(await app.execute(`return !!document.querySelector('[data-day="${day}"]:not([data-outside]) button');`)); i++) {
      await click('.rdp-button_previous');
    }
    await click(`[data-day="${day}"]:not([data-outside]) button`);
  }
  // Asked before OK: the clock runs from the click, not from the end of this read.
  const expectedWeek = await pointsOf(from, to);
  await startTiming();
  await app.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'OK').click();`);
  await waitForCount(expectedWeek);
  console.log(`the week ${from} to ${to} (${expectedWeek} points) drawn ${Math.round(await app.execute('return performance.now() - window.__clicked;'))} ms after OK`);
  await reportTiming('week');
  assert.equal(await app.execute(`return document.querySelector('[data-testid="filter-range"]').textContent;`), `${from} — ${to}`);
  await app.screenshot('trend-chart.png');
});

test("the core's memory stays flat across ten loads of the chart", async () => {
  // Each device choice is a new load of the same week, as each sampling tick is.
  const choose = async (all) => {
    await click('[data-testid="filter-devices"]');
    await app.waitFor(`!!document.querySelector('[role="dialog"] input[type="checkbox"]')`);
    await app.execute(`const d = document.querySelector('[role="dialog"]');
      const byText = (t) => [...d.querySelectorAll('button')].find((b) => b.textContent === t);
      if (arguments[0]) byText('Select all').click(); else d.querySelector('input[type="checkbox"]').click();`, all);
    const loads = await app.execute(`return Number(document.querySelector('[data-testid="trend-chart"]').dataset.loads);`);
    await app.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'OK').click();`);
    await app.waitFor(`Number(document.querySelector('[data-testid="trend-chart"]').dataset.loads) > ${loads}`, 60_000);
  };
  await choose(false);
  await choose(true);
  const before = await app.residentKiB();
  for (let i = 0; i < 5; i++) {
    await choose(false);
    await choose(true);
  }
  const afterLoads = await app.residentKiB();
  console.log(`core resident memory: ${before} KiB before, ${afterLoads} KiB after ten loads`);
  assert.ok(afterLoads - before < 64 * 1024, `grew by ${afterLoads - before} KiB`);
});
