import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { installTestShell, type CollectorTestShell, type TestShellConfig } from '../test/collectorTestShell';
import { launchBrowser, openDistPage, PAGE_ORIGIN } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// A desktop shell with an empty profile whose exports fail: the keyboard's way through the dialogs.
const SHELL = {
  answers: {
    motion_backfill_check_needed: { value: { initialized: true, shouldRun: false } },
    get_device_table_rows: { value: [] },
    list_hidden_device_ids: { value: [] },
    list_sample_devices: { value: [] },
    get_live_chart_series: { value: [] },
    get_live_motion_events: { value: [] },
    export_devices_save_as: { reject: '磁盘已满' },
  },
} satisfies TestShellConfig;

type TestWindow = Window & { __collectorTest: CollectorTestShell };

async function openPage(): Promise<Page> {
  const page = await openDistPage(browser);
  await page.addInitScript(installTestShell, SHELL);
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  await page.waitForSelector('#app-boot-splash', { state: 'detached' });
  return page;
}

/** What has the focus: a calendar day, else the element's label or text. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const at = document.activeElement as HTMLElement | null;
    if (!at || at === document.body) return 'body';
    if (at.closest('[role="gridcell"]')) return 'a day';
    return at.dataset.testid ?? at.getAttribute('aria-label') ?? at.textContent;
  });

describe('the dialogs from the keyboard', () => {
  it('the calendar dialog has the picker\'s stops and its buttons; every way of closing it gives the focus back', async () => {
    const page = await openPage();
    await page.getByRole('tab', { name: 'Export' }).click();
    const range = page.locator('#main-panel-export').getByTestId('filter-range');
    const dialog = page.getByRole('dialog');

    const openByKeyboard = async () => {
      await range.focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor();
    };
    await openByKeyboard();
    await dialog.getByRole('button', { name: 'Go to the Previous Month' }).focus();
    const stops = [await focused(page)];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      stops.push(await focused(page));
    }
    expect(stops).toEqual(['Go to the Previous Month', 'Go to the Next Month', 'a day', 'Cancel', 'OK', 'Go to the Previous Month']);
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('OK');

    // OK, Escape, Cancel and the backdrop: each time the range button has the focus again.
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('filter-range');
    await openByKeyboard();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('filter-range');
    await openByKeyboard();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('filter-range');
    await openByKeyboard();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('filter-range');
  });

  it('after the alert of a failed export, Enter on the export button exports again', async () => {
    const page = await openPage();
    await page.getByRole('tab', { name: 'Export' }).click();
    const exportButton = page.getByTestId('export-button');
    await exportButton.focus();
    await page.keyboard.press('Enter');
    const alert = page.getByRole('alertdialog');
    await expect.poll(() => alert.textContent()).toContain('磁盘已满');
    // The alert's button takes the focus; Enter closes it; the button, busy until then, takes it back.
    await expect.poll(() => focused(page)).toBe('OK');
    await page.keyboard.press('Enter');
    await alert.waitFor({ state: 'detached' });
    await expect.poll(() => focused(page)).toBe('export-button');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => (window as unknown as TestWindow).__collectorTest.callsOf('export_devices_save_as').length)).toBe(2);
  });
});

describe('the BLE debug panel', () => {
  const entry = (n: number, id = 'C4:7F:0E:00:00:01') => ({
    iso: `2026-12-14T10:00:${String(n % 60).padStart(2, '0')}.000Z`,
    trace: 'updated',
    id,
    localName: 'PelmoraCounter-0001',
    rssi: -60,
    detail: `line ${n}`,
  });
  const emit = (page: Page, entries: unknown[]) =>
    page.evaluate((list) => {
      for (const e of list) (window as unknown as TestWindow).__collectorTest.emit('ble-debug-log', e);
    }, entries);
  const scroll = (page: Page) =>
    page.getByTestId('ble-log').evaluate((area) => ({ top: Math.round(area.scrollTop), end: area.scrollHeight - area.clientHeight }));

  it('scrolls to its end whenever the shown lines change, also with the reader further up', async () => {
    const page = await openPage();
    await page.getByTestId('device-debug-button').click();
    await page.getByTestId('ble-log').waitFor();
    await emit(page, Array.from({ length: 200 }, (_, n) => entry(n)));
    let at = await scroll(page);
    expect(at.end).toBeGreaterThan(0);
    expect(at.top).toBe(at.end);

    // The reader scrolls up to read; the next line brings the end back into view.
    await page.getByTestId('ble-log').evaluate((area) => void (area.scrollTop = 0));
    await emit(page, [entry(200)]);
    at = await scroll(page);
    expect(at.top).toBe(at.end);
    expect(await page.getByTestId('ble-log').evaluate((area) => area.lastElementChild?.textContent)).toContain('line 200');

    // A line the id filter hides changes nothing shown: the reader keeps their place.
    await page.getByRole('dialog').getByRole('textbox').fill('00:01');
    await page.getByTestId('ble-log').evaluate((area) => void (area.scrollTop = 0));
    await emit(page, [entry(201, 'AA:BB:CC:DD:EE:FF')]);
    expect((await scroll(page)).top).toBe(0);
  });
});
