import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { installTestShell } from '../test/collectorTestShell';
import { launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const chartPanelMounted = (page: Page) => page.evaluate(() => (document.getElementById('main-panel-chart')?.childElementCount ?? 0) > 0);

// A desktop shell with an empty profile: nothing to rebuild, no rows.
const QUIET_SHELL = {
  answers: {
    motion_backfill_check_needed: { value: { initialized: true, shouldRun: false } },
    get_device_table_rows: { value: [] },
    list_hidden_device_ids: { value: [] },
    list_sample_devices: { value: [] },
    get_live_chart_series: { value: [] },
  },
};

// Holds back every idle callback and remembers its options, so a test decides when the browser is idle.
function holdIdleCallbacks() {
  const held: { run: () => void; timeout: number | undefined }[] = [];
  (window as unknown as { __idle: typeof held }).__idle = held;
  window.requestIdleCallback = (cb, options) => {
    held.push({ run: () => cb({ didTimeout: false, timeRemaining: () => 10 }), timeout: options?.timeout });
    return held.length;
  };
  window.cancelIdleCallback = () => {};
}

describe('the page shell in a plain browser', () => {
  it('the splash goes; the demo-rows alert comes first and no other command is tried', async () => {
    const page = await openDistPage(browser);
    // Every call outside the desktop shell fails with a TypeError that names the command: record them.
    await page.addInitScript(() => {
      const tried: string[] = [];
      (window as unknown as { __tried: string[] }).__tried = tried;
      const Original = TypeError;
      function Recording(message?: string) {
        const m = /^window\.__collector is undefined: (.+) needs the desktop app$/.exec(String(message));
        if (m?.[1]) tried.push(m[1]);
        return new Original(message);
      }
      Recording.prototype = Original.prototype;
      window.TypeError = Recording as unknown as TypeErrorConstructor;
    });
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await page.waitForSelector('#app-boot-splash', { state: 'detached' });
    const alert = page.getByRole('alertdialog');
    await expect.poll(() => alert.textContent()).toMatch(/^Could not load the demo device list \(requires the desktop app\): TypeError/);
    await page.screenshot({ path: screenshotPath('shell-browser.png') });
    await alert.getByRole('button', { name: 'OK' }).click();
    // The chart panel mounts within its idle time-out and its load fails in turn.
    await expect.poll(() => chartPanelMounted(page)).toBe(true);
    await expect.poll(() => alert.textContent()).toMatch(/^Failed to load demo chart \(requires the desktop app\): TypeError/);
    await alert.getByRole('button', { name: 'OK' }).click();
    // Only the demo data is asked for: no update check, no rebuild check, no live read.
    const tried = await page.evaluate(() => (window as unknown as { __tried: string[] }).__tried);
    expect([...new Set(tried)].sort()).toEqual(['demo_ensure_dataset', 'demo_list_sample_devices']);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    expect(await page.getByTestId('motion-backfill-modal').count()).toBe(0);
    expect(await page.getByTestId('app-version').count()).toBe(0);
  });
});

describe('the chart panel', () => {
  it('mounts when the browser is idle, asking for at most 900 ms', async () => {
    const page = await openDistPage(browser);
    await page.addInitScript(holdIdleCallbacks);
    await page.addInitScript(installTestShell, QUIET_SHELL);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await page.getByRole('tab', { name: 'Devices' }).waitFor();
    const timeouts = await page.evaluate(() => (window as unknown as { __idle: { timeout?: number }[] }).__idle.map((h) => h.timeout));
    expect(timeouts).toContain(900);
    expect(await chartPanelMounted(page)).toBe(false);
    await page.evaluate(() => (window as unknown as { __idle: { run: () => void }[] }).__idle.forEach((h) => h.run()));
    await expect.poll(() => chartPanelMounted(page)).toBe(true);
    expect(await page.locator('#main-panel-chart').isHidden()).toBe(true);
  });

  it('mounts at once on a click of its tab before the browser was idle', async () => {
    const page = await openDistPage(browser);
    await page.addInitScript(holdIdleCallbacks);
    await page.addInitScript(installTestShell, QUIET_SHELL);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await page.getByRole('tab', { name: 'Chart' }).click();
    await expect.poll(() => chartPanelMounted(page)).toBe(true);
    expect(await page.getByRole('tab', { name: 'Chart' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('#main-panel-chart').isVisible()).toBe(true);
    expect(await page.getByRole('button', { name: 'Motion trend' }).getAttribute('aria-pressed')).toBe('true');
    await page.screenshot({ path: screenshotPath('shell-chart-tab.png') });
  });
});
