// A collector.db that is no database (a text file in its place): the window starts usable, without
// the motion-event rebuild over it, the device table says why it cannot read, and the factory
// reset is the way out: it sets the text aside, as it was, and the app stores in a new database.
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from '../harness.mjs';
import { DIALOG, SETTINGS, STARTED, answerDialog, click, openSettings, query } from '../steps.mjs';

const NOTES = 'these are my notes, not a database\n';
const MODAL = `document.querySelector('[data-testid="motion-backfill-modal"]')`;

test('a text file as collector.db: the page is usable and the reset brings a working database', async () => {
  const app = await startApp({
    prepare: async (a) => {
      await mkdir(a.dataDir, { recursive: true });
      await writeFile(join(a.dataDir, 'collector.db'), NOTES);
    },
  });
  try {
    await app.waitFor(STARTED, 60_000);
    // The start-up check has had its answer once the device table asked for its rows and failed.
    const cannotRead = 'collector.db 无法使用（file is not a database）';
    const table = await app.invoke('get_device_table_rows');
    assert.equal(table.ok, false);
    assert.ok(table.error.endsWith(cannotRead), table.error);
    assert.equal(await app.execute(`return !!${MODAL};`), false, 'the rebuild modal holds the page');
    // What the page says about the failed reads can be dismissed, and the tabs answer.
    const said = [];
    const dismiss = async () => {
      for (let n = 0; n < 5; n++) {
        const text = await app.execute(`const d = ${DIALOG}; if (!d) return null;
          const text = d.textContent; [...d.querySelectorAll('button')].pop().click(); return text;`);
        if (text === null) return;
        said.push(text);
        await app.waitFor(`${DIALOG}?.textContent !== ${JSON.stringify(text)}`);
      }
    };
    await dismiss();
    await click(app, '#main-tab-chart');
    await app.waitFor(`document.querySelector('#main-tab-chart').getAttribute('aria-selected') === 'true'`);
    await app.waitFor(`!!${DIALOG}`);
    await dismiss();
    assert.ok(said.length > 0 && said.every((text) => text.includes(cannotRead)), JSON.stringify(said));
    assert.equal(await app.execute(`return !!${MODAL};`), false);

    await openSettings(app);
    await app.execute(`window.__old = true; ${SETTINGS}.querySelector('[data-testid="settings-reset"] button').click();`);
    await answerDialog(app, 'This cannot be undone');
    await app.waitFor(`!window.__old && ${STARTED}`, 60_000);
    assert.equal(await app.execute(`return !!${MODAL} || !!${DIALOG};`), false);

    const aside = (await readdir(app.dataDir)).filter((name) => name.startsWith('collector.db.unusable-'));
    assert.equal(aside.length, 1, `set aside: ${aside}`);
    assert.equal(await readFile(join(app.dataDir, aside[0]), 'utf8'), NOTES);
    const recordedAt = new Date().toISOString().slice(0, 19).replace('T', ' ');
    const samples = [{ deviceId: 'AA:BB:CC:DD:EE:01', incremental: 3, todayCount: 3, synced: false, speed: 3, recordedAt }];
    assert.deepEqual(await app.invoke('append_device_samples', { samples }), { ok: true, value: null });
    assert.equal((await app.invoke('get_device_table_rows')).value.length, 1);
    assert.deepEqual(await query(join(app.dataDir, 'collector.db'), 'SELECT device_id FROM pelmora_device_samples;'), [
      ['AA:BB:CC:DD:EE:01'],
    ]);
  } finally {
    await app.close();
  }
});
