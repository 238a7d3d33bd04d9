// Measures the window application's start-up and memory (a tool, not a test):
//   node tests/e2e/measure_startup.mjs [runs]
// Each run starts build/collector under Xvfb with fresh XDG folders and times, from the spawn, the
// first command the page gets answered (the page asks the core at load). Two seconds later it adds
// up the resident and proportional memory of the process and its WebKit helper processes. It also
// reports the CPU time the process tree used until the first answer (MEASURE_VERBOSE=1: per process).
import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb, stop } from './harness.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const binary = resolve(process.env.COLLECTOR_BINARY ?? join(repo, 'build/collector'));
const runs = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function statusOf(pid) {
  const text = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  // Proportional set size: shared library pages divided among the processes that map them.
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  const pss = Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
  return { name: text.match(/^Name:\s+(.*)$/m)?.[1] ?? '?', rss: kb('VmRSS'), hwm: kb('VmHWM'), pss };
}

// CPU seconds (user + system) a process has used so far, less sensitive to a busy machine than
// the wall clock.
async function cpuMs(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) || 0) + (Number(fields[12]) || 0)) * 10; // clock ticks of 10 ms
}

async function descendants(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parents.set(Number(entry), ppid);
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  return out;
}

const xvfb = await startXvfb();
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const root = await mkdtemp(join(tmpdir(), 'collector-measure-'));
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      XDG_DATA_HOME: join(root, 'data'),
      XDG_STATE_HOME: join(root, 'state'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_CONFIG_HOME: join(root, 'config'),
      NO_AT_BRIDGE: '1',
      COLLECTOR_STARTUP_TRACE: '1',
      // Started as a user starts it, without the test flags: its update check goes to a proxy on
      // this machine that is not there, so it never leaves the machine.
      https_proxy: 'http://127.0.0.1:1',
      HTTPS_PROXY: 'http://127.0.0.1:1',
      no_proxy: '',
      NO_PROXY: '',
    };
    const t0 = performance.now();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let trace = '';
    const answered = await new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`no answer within 60 s:\n${trace}`)), 60_000);
      child.stderr.on('data', (d) => {
        trace += d;
        if (trace.includes('first command answered')) {
          clearTimeout(timer);
          ok(performance.now() - t0);
        }
      });
    });
    const cpus = await Promise.all((await descendants(child.pid)).map(cpuMs));
    const cpu = cpus.reduce((a, b) => a + b, 0);
    if (process.env.MEASURE_VERBOSE) console.log('cpu per process', cpus);
    await sleep(2000);
    const processes = await Promise.all((await descendants(child.pid)).map(statusOf));
    await stop(child);
    await rm(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    const rss = processes.reduce((a, p) => a + p.rss, 0);
    const pss = processes.reduce((a, p) => a + p.pss, 0);
    results.push({ answered, cpu, rss, pss, processes });
    console.log(
      `run ${i + 1}: first answer ${answered.toFixed(0)} ms (CPU ${cpu} ms); resident ${(rss / 1024).toFixed(1)} MiB, proportional ${(pss / 1024).toFixed(1)} MiB (` +
        processes.map((p) => `${p.name} ${(p.rss / 1024).toFixed(1)}/${(p.hwm / 1024).toFixed(1)} peak`).join(', ') +
        ')',
    );
  }
} finally {
  await stop(xvfb.process);
}
const sorted = (k) => results.map((r) => r[k]).sort((a, b) => a - b);
const median = (xs) => xs[Math.floor(xs.length / 2)];
console.log(
  `median over ${runs}: first answer ${median(sorted('answered')).toFixed(0)} ms (CPU ${median(sorted('cpu'))} ms), resident ${(median(sorted('rss')) / 1024).toFixed(1)} MiB, proportional ${(median(sorted('pss')) / 1024).toFixed(1)} MiB`,
);
