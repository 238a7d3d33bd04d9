// The page shell in the real window: start on an empty profile, the language switch and its
// survival across a restart, and a screenshot of the start screen.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';

const run = promisify(execFile);
const binary = resolve(process.env.COLLECTOR_BINARY ?? join(dirname(fileURLToPath(import.meta.url)), '../../../build/collector'));

// Start-up is over once the chart panel has mounted (the last start-up step, at the first idle moment).
const STARTED = `!document.getElementById('app-boot-splash')
  && document.getElementById('main-panel-chart')?.childElementCount > 0`;

// Every text a person sees or hears: visible text nodes, and the labels and tooltips of elements.
const VISIBLE_TEXTS = `
  const texts = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && el.getClientRects().length > 0 && !el.closest('[hidden]') && n.textContent.trim()) texts.add(n.textContent.trim());
  }
  for (const el of document.querySelectorAll('[aria-label], [title]')) {
    if (el.closest('[hidden]')) continue;
    for (const a of ['aria-label', 'title']) if (el.getAttribute(a)) texts.add(el.getAttribute(a));
  }
  return [...texts].sort();`;

// Fixed in both languages: the product name, the two language buttons and their labels, the
// version's tooltip.
const SAME_IN_BOTH = ['Pelmora Counter Collector', '中', 'En', '简体中文', 'English', '0.1.5'];

test('starts to the sidebar and the Devices tab, switches language, and keeps it after a restart', async () => {
  let app = await startApp();
  try {
    await app.waitFor(STARTED, 60_000);
    const state = await app.execute(`return {
      selected: document.querySelector('[role="tab"][aria-selected="true"]')?.id,
      devicesShown: !document.getElementById('main-panel-devices').hidden,
      sidebar: !!document.querySelector('aside [role="group"]'),
      dialogs: document.querySelectorAll('[role="alertdialog"], [role="dialog"]').length,
      lang: document.documentElement.lang,
      version: document.querySelector('[data-testid="app-version"]')?.textContent,
    };`);
    assert.deepEqual(state, { selected: 'main-tab-devices', devicesShown: true, sidebar: true, dialogs: 0, lang: 'en', version: 'Version 0.1.5' });
    const file = await app.screenshot('shell-start.png');
    console.log(`screenshot: ${file}`);

    const english = await app.execute(VISIBLE_TEXTS);
    assert.ok(english.includes('Devices') && english.includes('Workspace'), JSON.stringify(english));
    await app.execute(`document.querySelector('button[aria-label="简体中文"]').click();`);
    await app.waitFor(`document.documentElement.lang === 'zh-CN'`);
    const chinese = await app.execute(VISIBLE_TEXTS);
    assert.deepEqual(english.filter((t) => chinese.includes(t)).sort(), [...SAME_IN_BOTH].sort());
    assert.ok(chinese.includes('设备列表') && chinese.includes('版本 0.1.5'), JSON.stringify(chinese));
    await app.screenshot('shell-start-zh.png');

    // Same profile, new process: the choice is still there.
    await app.close({ keepProfile: true });
    app = await startApp({ root: app.root });
    await app.waitFor(STARTED, 60_000);
    assert.equal(await app.execute(`return document.documentElement.lang;`), 'zh-CN');
    assert.deepEqual(await app.execute(VISIBLE_TEXTS), chinese);
  } finally {
    await app.close();
  }
});

test('a database from before the motion events is rebuilt behind the modal at start', async () => {
  // Samples stored, no motion events and no rebuild marker: what an older version left behind.
  const root = await mkdtemp(join(tmpdir(), 'collector-e2e-'));
  const env = { ...process.env, XDG_DATA_HOME: join(root, 'data'), XDG_STATE_HOME: join(root, 'state') };
  const sample = (incremental, at) => ({ deviceId: 'AA:01', incremental, todayCount: 5, synced: true, speed: incremental, recordedAt: at });
  const line = JSON.stringify({ cmd: 'append_device_samples', args: { samples: [sample(5, '2026-12-14 10:00:00'), sample(0, '2026-12-14 10:01:00')] } });
  const invoke = run(join(dirname(binary), 'collector-invoke'), [], { env });
  invoke.child.stdin.end(`${line}\n`);
  assert.equal((await invoke).stdout.trim(), '{"ok":true,"value":null}');
  await run('sqlite3', [join(root, 'data/com.ravelkit.kestrova/collector.db'), 'DELETE FROM pelmora_motion_events;']);

  const app = await startApp({ root });
  try {
    await app.waitFor(`document.querySelector('[data-testid="motion-backfill-text"]')?.textContent.startsWith('Motion events initialized')`, 60_000);
    assert.equal(
      await app.execute(`return document.querySelector('[data-testid="motion-backfill-text"]').textContent;`),
      'Motion events initialized. Imported 1 event(s).',
    );
    await app.waitFor(`!document.getElementById('app-boot-splash')`, 60_000);
    await app.screenshot('shell-rebuild-done.png');
    await app.execute(`document.querySelector('[data-testid="motion-backfill-modal"] button').click();`);
    await app.waitFor(`!document.querySelector('[data-testid="motion-backfill-modal"]')`);
    assert.deepEqual(await app.invoke('motion_backfill_check_needed'), { ok: true, value: { initialized: true, shouldRun: false } });
  } finally {
    await app.close();
  }
});

test('demo mode from the settings loads the demo rows on the real core, and back to live', async () => {
  const app = await startApp();
  try {
    await app.waitFor(STARTED, 60_000);
    const demoButton = `document.querySelector('[data-testid="settings-demo"] button')`;
    await app.execute(`document.querySelector('[data-testid="settings-button"]').click();`);
    await app.waitFor(`!!${demoButton}`);
    await app.execute(`${demoButton}.click();`);
    // Busy while the demo data set is generated and read, then ready.
    await app.waitFor(`${demoButton}.getAttribute('aria-pressed') === 'true' && !${demoButton}.disabled`, 60_000);
    assert.equal(await app.execute(`return document.querySelectorAll('[role="alertdialog"]').length;`), 0);
    const rows = await app.invoke('demo_get_device_table_rows');
    assert.equal(rows.ok, true);
    assert.equal(rows.value.length, 10);

    await app.execute(`${demoButton}.click();`);
    await app.waitFor(`${demoButton}.getAttribute('aria-pressed') === 'false'`);
    assert.equal(await app.execute(`return document.querySelectorAll('[role="alertdialog"]').length;`), 0);
  } finally {
    await app.close();
  }
});
