// What a user does in the window, as steps the end-to-end cases share: clicks, the page's dialogs,
// the native save dialog, and reading the live database beside the app.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Start-up is over once the chart panel has mounted (the last start-up step, at the first idle moment). */
export const STARTED = `!document.getElementById('app-boot-splash')
  && document.getElementById('main-panel-chart')?.childElementCount > 0`;
export const TOGGLE = `document.querySelector('[data-testid="collection-toggle"]')`;
export const DIALOG = `document.querySelector('[data-testid="app-dialog"]')`;
export const SETTINGS = `document.querySelector('[role="dialog"][aria-labelledby="settings-modal-title"]')`;
export const ROW_IDS = `[...document.querySelectorAll('[data-testid="device-row"]')].map((tr) => tr.dataset.deviceId)`;

/** Clicks the element `selector` finds; fails when there is none. */
export function click(app, selector) {
  return app.execute(
    `const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click();`,
    selector,
  );
}

/** Clicks the button whose text is `text` inside the element `scope` (a page expression). */
export function clickButton(app, scope, text) {
  return app.execute(
    `const b = [...(${scope}).querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
     if (!b) throw new Error('no button ' + arguments[0]); b.click();`,
    text,
  );
}

/** Waits for the page's alert or confirmation, checks its text, answers with its main button. */
export async function answerDialog(app, expected, timeoutMs = 60_000) {
  await app.waitFor(`!!${DIALOG}`, timeoutMs);
  const text = await app.execute(`return ${DIALOG}.textContent;`);
  assert.ok(text.includes(expected), `dialog says ${JSON.stringify(text)}, expected ${JSON.stringify(expected)}`);
  await app.execute(`[...${DIALOG}.querySelectorAll('button')].pop().click();`);
  await app.waitFor(`!${DIALOG}?.textContent.includes(${JSON.stringify(expected)})`, timeoutMs);
  return text;
}

/** Types `target` into the native save dialog titled `title` and confirms it. */
export async function saveThroughDialog(app, title, target) {
  const dialog = await app.waitForWindow(title, 60_000);
  await app.xdotool('windowfocus', '--sync', dialog);
  await app.xdotool('key', '--window', dialog, 'ctrl+a');
  await app.xdotool('type', '--window', dialog, target);
  await app.xdotool('key', '--window', dialog, 'Return');
}

/** Opens the settings dialog from the sidebar. */
export async function openSettings(app) {
  await click(app, '[data-testid="settings-button"]');
  await app.waitFor(`!!${SETTINGS}`);
}

export async function closeSettings(app) {
  await app.execute(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));`);
  await app.waitFor(`!${SETTINGS}`);
}

/**
 * Makes the page's sampling clock tick `factor` times faster: a collection started afterwards
 * ticks every minute / factor. Only timers of a minute or more are shortened.
 */
export function speedUpSamplingClock(app, factor) {
  return app.execute(`
    const original = window.setInterval.bind(window);
    window.setInterval = (fn, ms, ...rest) => original(fn, ms >= 60000 ? ms / ${factor} : ms, ...rest);`);
}

/**
 * Rows of a query on a SQLite file the app may be writing; a read that meets the app's write
 * (busy, locked) is tried again, within a minute.
 */
export async function query(file, sql) {
  for (const deadline = Date.now() + 60_000; ; ) {
    try {
      const { stdout } = await run('sqlite3', ['-readonly', '-separator', '|', '-cmd', '.timeout 5000', file, sql]);
      return stdout.trim().split('\n').filter(Boolean).map((line) => line.split('|'));
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await sleep(200);
    }
  }
}

/** Polls `check` (async) until it answers truthy, for up to `timeoutMs`; answers that value. */
export async function eventually(check, what, timeoutMs = 60_000) {
  for (const deadline = Date.now() + timeoutMs; ; ) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/** The local date "yyyy-MM-dd" of `at`. */
export function dayKey(at = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`;
}

/** The device table's row of device `id` (a page expression). */
export const deviceRow = (id) => `document.querySelector('[data-testid="device-row"][data-device-id="${id}"]')`;

/**
 * Records, from now on, every value the page expression `expression` takes at each change of the
 * page, so that a state shorter than one poll is not missed; `seen(app, name)` answers the values
 * in order (a value repeated without change is kept once). Watching a name again starts afresh.
 */
export function watch(app, name, expression) {
  return app.execute(`
    const name = arguments[0];
    window.__watchers ??= {};
    window.__watchers[name]?.observer.disconnect();
    const values = [];
    const note = () => {
      let value;
      try { value = (${expression}); } catch { value = undefined; }
      if (values.length === 0 || values[values.length - 1] !== value) values.push(value);
    };
    const observer = new MutationObserver(note);
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__watchers[name] = { observer, values };
    note();`, name);
}

export function seen(app, name) {
  return app.execute(`return window.__watchers[arguments[0]].values;`, name);
}

/** Opens the name editor of device `id` (now named `shownName`) unless it is open, types `name`, saves. */
export async function renameInPage(app, id, shownName, name) {
  const row = deviceRow(id);
  await app.execute(
    `if (!${row}.querySelector('[data-testid="device-name-input"]'))
       ${row}.querySelector('button[aria-label=' + JSON.stringify(arguments[0]) + ']').click();`,
    `Rename ${shownName}`,
  );
  await app.waitFor(`!!${row}.querySelector('[data-testid="device-name-input"]')`);
  // React keeps its own copy of an input's value: set it through the element's own setter. A row
  // refresh can replace the input between the set and React's read, so type again until it holds.
  await app.waitFor(
    `(() => {
       const input = ${row}.querySelector('[data-testid="device-name-input"]');
       if (input.value === ${JSON.stringify(name)}) return true;
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(name)});
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return false;
     })()`,
  );
  await clickButton(app, row, 'Save');
}
