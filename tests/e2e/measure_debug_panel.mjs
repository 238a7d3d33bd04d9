// Measures how the window keeps up with the BLE debug panel open and its log full (a tool run by
// hand, not a test):
//   dbus-run-session -- node tests/e2e/measure_debug_panel.mjs [seconds]
// Starts build/collector through WebKitWebDriver under Xvfb with the three simulated counters of
// tests/e2e/fixtures/day-world.json (about 9 trace lines a second while collecting), starts a
// collection and records the page's frame gaps (requestAnimationFrame) for `seconds` (default 30)
// each:
//   1. with the panel closed;
//   2. with the panel open and its log filled to the cap (2,500 lines pushed through the core's
//      own event path first), the counters' lines arriving all the while.
// Prints the median, the 95th percentile and the longest gap of each, the lines the panel held,
// and how many lines arrived meanwhile.
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp } from './harness.mjs';
import { STARTED, TOGGLE, click } from './steps.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 30);
const CAP = 2500;
process.env.COLLECTOR_SIM_WORLD = join(here, 'fixtures/day-world.json');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LOG = `document.querySelector('[data-testid="ble-log"]')`;

async function frameGaps(app) {
  await app.execute(`
    window.__gaps = [];
    window.__lines = 0;
    window.__collector.listen('ble-debug-log', () => window.__lines++).then((off) => (window.__offLines = off));
    let last = performance.now();
    window.__framing = true;
    const frame = (at) => {
      window.__gaps.push(at - last);
      last = at;
      if (window.__framing) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);
  await sleep(seconds * 1000);
  const { gaps, lines } = await app.execute(
    `window.__framing = false; window.__offLines?.(); return { gaps: window.__gaps.slice(1), lines: window.__lines };`,
  );
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: gaps.length, median: at(0.5), p95: at(0.95), longest: sorted.at(-1), lines };
}

const show = (what, r, extra = '') =>
  console.log(
    `${what}: ${r.frames} frames in ${seconds} s, gap median ${r.median.toFixed(1)} ms, 95th ${r.p95.toFixed(1)} ms, ` +
      `longest ${r.longest.toFixed(1)} ms; ${r.lines} trace lines arrived (${(r.lines / seconds).toFixed(1)}/s)${extra}`,
  );

const app = await startApp({ args: ['--ble=sim'] });
try {
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  await app.waitFor(STARTED, 120_000);
  await app.execute(`${TOGGLE}.click();`);
  await app.waitFor(`${TOGGLE}.textContent === 'Stop collection'`, 30_000);
  await app.waitFor(`document.querySelectorAll('[data-testid="device-row"]').length === 3`, 60_000);

  show('panel closed', await frameGaps(app));

  await click(app, '[data-testid="device-debug-button"]');
  await app.waitFor(`!!${LOG}`, 30_000);
  const filledIn = await app.executeAsync(`
    const started = performance.now();
    const sends = [];
    for (let i = 0; i < ${CAP}; i++) {
      sends.push(window.__collector.invoke('automation_emit_event', { event: 'ble-debug-log', payload: {
        iso: new Date().toISOString(), trace: 'mfg_data', id: 'FE:ED:00:00:' + String(i % 100).padStart(2, '0') + ':01',
        localName: null, rssi: -60, detail: 'filler line ' + i } }));
    }
    Promise.all(sends).then(() => done(performance.now() - started));`);
  await app.waitFor(`${LOG}.childElementCount >= ${CAP}`, 600_000);
  console.log(`log filled to ${CAP} lines in ${(filledIn / 1000).toFixed(1)} s`);
  const open = await frameGaps(app);
  show('panel open, log full', open, `; the panel holds ${await app.execute(`return ${LOG}.childElementCount;`)} lines`);
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await app.close();
}
