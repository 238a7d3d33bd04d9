// exit_app in the real window: window "main" goes and the process ends with status 0, a quarter
// of a second after the call. A wrapper script around the app records how and when it ended.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';

const appBinary = resolve(process.env.COLLECTOR_BINARY ?? 'build/collector');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForFile(path, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await readFile(path, 'utf8');
    } catch {
      if (Date.now() > deadline) throw new Error(`${path} never appeared`);
      await sleep(50);
    }
  }
}

test('exit_app destroys window "main" and the app exits with status 0 after 250 ms', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'collector-exit-'));
  const ended = join(dir, 'ended');
  const wrapper = join(dir, 'collector');
  await writeFile(
    wrapper,
    `#!/bin/sh\n"$COLLECTOR_REAL_BINARY" "$@"\ncode=$?\necho "$code $(date +%s%3N)" > "$COLLECTOR_ENDED.part"\nmv "$COLLECTOR_ENDED.part" "$COLLECTOR_ENDED"\n`,
    { mode: 0o755 },
  );
  process.env.COLLECTOR_REAL_BINARY = appBinary;
  process.env.COLLECTOR_ENDED = ended;
  const app = await startApp({ binary: wrapper });
  try {
    assert.ok((await app.windowTitles()).includes('Pelmora Counter Collector v0.1.5'));
    // The answer may never come back, nor the driver's reply on a busy machine: the page goes with
    // its window. The time is taken before the call, so the check below can only be stricter.
    const askedAt = Date.now();
    await app.execute(`window.__collector.invoke('exit_app'); return true;`).catch(() => {});
    const [code, endedAt] = (await waitForFile(ended, 60_000)).trim().split(' ');
    assert.equal(code, '0');
    assert.ok(Number(endedAt) - askedAt >= 250, `ended ${Number(endedAt) - askedAt} ms after the call`);
    assert.ok(!(await app.windowTitles()).includes('Pelmora Counter Collector v0.1.5'));
  } finally {
    await app.close();
    await rm(dir, { recursive: true, force: true });
  }
});
