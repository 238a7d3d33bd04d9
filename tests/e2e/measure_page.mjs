// Measures the whole page in the real window (a tool run by hand, not a test):
//   node tests/e2e/measure_page.mjs [runs] [ticks] [speed-up]
// Each run starts build/collector through WebKitWebDriver under Xvfb with the simulated counters of
// tests/e2e/fixtures/day-world.json: the first on a fresh profile (the first start after
// installing, with every cache of the user's folders cold), the others on the profile the first
// one left (every later start). Each reports, counted from the process start the kernel recorded:
//   - the first command the core answered (the app's COLLECTOR_STARTUP_TRACE line),
//   - the device table shown (the page's performance mark "device-table-shown"),
//   - the median of every step on the way: the app's trace lines, the page's navigation timing and
//     its performance marks (MEASURE_VERBOSE=1: the steps of each run).
// The last run then opens the Chart tab, starts a collection with the sampling clock sped up
// `speed-up` times (default 30, a tick every 2 s; 1 ticks every minute as the app does), and
// samples the resident and proportional memory of the app and its WebKit processes at every one
// of `ticks` (default 60) ticks (MEASURE_VERBOSE=1: each sample), with each process's growth over
// the first 20 ticks and its slope after them.
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startApp } from './harness.mjs';
import { STARTED, TOGGLE, click, eventually, query, speedUpSamplingClock } from './steps.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 5);
const ticks = Number(process.argv[3] ?? 60);
const speedUp = Number(process.argv[4] ?? 30);
const hz = Number((await promisify(execFile)('getconf', ['CLK_TCK'])).stdout.trim());
process.env.COLLECTOR_SIM_WORLD = join(here, 'fixtures/day-world.json');
process.env.COLLECTOR_STARTUP_TRACE = '1';

async function statOf(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The epoch in ms at which a process started, from its start time in clock ticks since boot.
async function startEpochMs(pid) {
  const startTicks = Number((await statOf(pid))[19]);
  const uptime = Number((await readFile('/proc/uptime', 'utf8')).split(' ')[0]);
  return Date.now() - (uptime - startTicks / hz) * 1000;
}

async function tree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (/^\d+$/.test(entry)) parents.set(Number(entry), Number((await statOf(entry))[1]));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  return out;
}

// The resident and proportional memory of the process tree, in KiB, with the resident memory of
// each process by name.
async function memoryOf(root) {
  let rss = 0;
  let pss = 0;
  const byName = {};
  for (const pid of await tree(root)) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const own = Number(status.match(/^VmRSS:\s+(\d+) kB/m)?.[1] ?? 0);
    const name = status.match(/^Name:\s+(.*)$/m)?.[1] ?? '?';
    byName[name] = (byName[name] ?? 0) + own;
    rss += own;
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    pss += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
  }
  return { rss, pss, byName };
}

async function appPid(app) {
  const { stdout } = await promisify(execFile)('ps', ['-o', 'pid=,comm=', '--ppid', String(app.driver.pid)]);
  return Number(stdout.split('\n').find((l) => l.trim().endsWith(' collector')).trim().split(/\s+/)[0]);
}

const mib = (kib) => (kib / 1024).toFixed(1);
const WARM_UP = 20;
// Least-squares slope of evenly spaced values, per step.
function slope(ys) {
  const n = ys.length;
  const mx = (n - 1) / 2;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  ys.forEach((y, x) => {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  });
  return den === 0 ? 0 : num / den;
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

console.log(`machine: ${cpus().length} x ${cpus()[0].model}, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const answered = [];
const shown = [];
const timeline = {};
let profile;
for (let i = 0; i < runs; i++) {
  const app = await startApp({ args: ['--ble=sim'], root: profile });
  profile = app.root;
  try {
    await app.waitFor(STARTED, 120_000);
    const pid = await appPid(app);
    const started = await startEpochMs(pid);
    const trace = await eventually(() => /first command answered after (\d+) ms/.exec(app.log), 'the start-up trace', 60_000);
    await app.waitFor(`performance.getEntriesByName('device-table-shown').length > 0`, 60_000);
    const page = await app.execute(`const at = (t) => performance.timeOrigin + t;
      const nav = performance.getEntriesByType('navigation')[0];
      const steps = { 'page navigation started': at(0) };
      if (nav) {
        steps['page response started'] = at(nav.responseStart);
        steps['page response ended'] = at(nav.responseEnd);
        steps['page parsed (script starts)'] = at(nav.domInteractive);
        steps['page script done'] = at(nav.domContentLoadedEventEnd);
      }
      for (const m of performance.getEntriesByType('mark')) steps[m.name] = at(m.startTime);
      return steps;`);
    const mark = page['device-table-shown'];
    // Every step of the start-up, the app's trace and the page's, in ms after the process started.
    const steps = [...app.log.matchAll(/^startup: (.*) after (-?\d+) ms$/gm)].map((m) => [m[1], Number(m[2])]);
    for (const [name, epoch] of Object.entries(page)) steps.push([name, Math.round(epoch - started)]);
    steps.sort((a, b) => a[1] - b[1]);
    if (i > 0) {
      answered.push(Number(trace[1]));
      shown.push(mark - started);
      for (const [name, ms] of steps) (timeline[name] ??= []).push(ms);
    }
    console.log(`run ${i + 1}${i === 0 ? ' (fresh profile)' : ''}: first command answered ${trace[1]} ms, device table shown ${(mark - started).toFixed(0)} ms after the process started`);
    if (process.env.MEASURE_VERBOSE) for (const [name, ms] of steps) console.log(`  ${String(ms).padStart(6)} ms  ${name}`);

    if (i === runs - 1 && ticks > 0) {
      await click(app, '#main-tab-chart');
      await app.waitFor(`document.querySelector('[data-testid="trend-chart"]')?.getAttribute('aria-busy') === 'false'`, 60_000);
      if (speedUp !== 1) await speedUpSamplingClock(app, speedUp);
      await app.execute(`${TOGGLE}.click();`);
      const db = join(app.dataDir, 'collector.db');
      const tickCount = async () => Number((await query(db, 'SELECT count(DISTINCT recorded_at) FROM pelmora_device_samples;'))[0]?.[0] ?? 0);
      const samples = [];
      for (let seen = 0; samples.length < ticks; ) {
        const now = await eventually(async () => {
          const n = await tickCount().catch(() => seen);
          return n > seen ? n : 0;
        }, `tick ${seen + 1}`, 120_000);
        seen = now;
        samples.push(await memoryOf(pid));
        if (process.env.MEASURE_VERBOSE) console.log(`tick ${samples.length}: ${JSON.stringify(samples.at(-1))}`);
      }
      const rss = samples.map((s) => s.rss);
      const pss = samples.map((s) => s.pss);
      const half = Math.floor(ticks / 2);
      const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
      console.log(`memory over ${ticks} ticks, ${60 / speedUp} s apart, with the Chart tab open (app + WebKit processes):`);
      console.log(`  resident:     first ${mib(rss[0])} MiB, last ${mib(rss.at(-1))} MiB, min ${mib(Math.min(...rss))}, max ${mib(Math.max(...rss))}`);
      console.log(`  proportional: first ${mib(pss[0])} MiB, last ${mib(pss.at(-1))} MiB, min ${mib(Math.min(...pss))}, max ${mib(Math.max(...pss))}`);
      for (const name of Object.keys(samples[0].byName)) {
        const own = samples.map((m) => m.byName[name] ?? 0);
        console.log(`  ${name}: resident first ${mib(own[0])} MiB, last ${mib(own.at(-1))} MiB, max ${mib(Math.max(...own))}`);
      }
      console.log(`  mean of the second half minus the first: resident ${mib(avg(rss.slice(half)) - avg(rss.slice(0, half)))} MiB, proportional ${mib(avg(pss.slice(half)) - avg(pss.slice(0, half)))} MiB`);
      // The web process grows fast over its first ticks (its engine warming up) and slowly after:
      // the two are told apart by the growth up to tick 20 and the slope from there on.
      if (ticks > WARM_UP + 1) {
        for (const name of Object.keys(samples[0].byName)) {
          const own = samples.map((m) => m.byName[name] ?? 0);
          console.log(`  ${name}: ticks 1 to ${WARM_UP} ${mib(own[WARM_UP - 1] - own[0])} MiB, then ${(slope(own.slice(WARM_UP - 1)) / 1024).toFixed(3)} MiB a tick`);
        }
      }
    }
  } finally {
    await app.close({ keepProfile: i < runs - 1 });
  }
}
if (runs < 2) process.exit(0);
console.log(`median of each start-up step over the ${runs - 1} runs on a used profile, ms after the process started:`);
for (const [name, ms] of Object.entries(timeline).sort((a, b) => median(a[1]) - median(b[1]))) {
  console.log(`  ${String(median(ms)).padStart(6)}  ${name}`);
}
console.log(`median over the ${runs - 1} runs on a used profile: first command answered ${median(answered)} ms, device table shown ${median(shown).toFixed(0)} ms`);
