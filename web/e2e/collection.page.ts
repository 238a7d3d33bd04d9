import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { installTestShell, type CollectorTestShell, type TestShellConfig } from '../test/collectorTestShell';
import { launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// A desktop shell with an empty profile whose scan starts; the flash waits until the test answers it.
const COLLECTING_SHELL = {
  answers: {
    motion_backfill_check_needed: { value: { initialized: true, shouldRun: false } },
    get_device_table_rows: { value: [] },
    list_hidden_device_ids: { value: [] },
    // The charts mount beside the table and read an empty store, so no alert of theirs covers it.
    list_sample_devices: { value: [] },
    get_live_chart_series: { value: [] },
    get_live_motion_events: { value: [] },
    ble_check_adapter: { value: null },
    ble_start_scan: { value: null },
    ble_stop_scan: { value: null },
    append_device_samples: { value: null },
    ble_is_device_connected: { value: false },
    ble_flash_device_led: { pending: true },
  },
} satisfies TestShellConfig;

type TestWindow = Window & { __collectorTest: CollectorTestShell };
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as TestWindow).__collectorTest.emit(e as string, p), [event, payload] as const);
const callsOf = (page: Page, cmd: string) => page.evaluate((c) => (window as unknown as TestWindow).__collectorTest.callsOf(c), cmd);

const device = (id: string, name: string, todayCount: number, rssi: number) => ({
  id,
  name,
  incremental: 999,
  todayCount,
  broadcastDateYyyymmdd: 20261214,
  updatedAt: '',
  synced: true,
  initReady: true,
  rssi,
});

const sample = (deviceId: string, incremental: number, todayCount: number, speed: number, recordedAt: string) => ({
  deviceId,
  incremental,
  todayCount,
  synced: true,
  speed,
  recordedAt,
});

describe('a collection in Chromium on fake time', () => {
  it('ticks at once for new devices and on the timer, appending exactly the builder rows; flash and stop', async () => {
    const page = await openDistPage(browser);
    await page.clock.install({ time: new Date(2026, 11, 14, 9, 59, 0) });
    await page.addInitScript(installTestShell, COLLECTING_SHELL);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await page.getByRole('tab', { name: 'Devices' }).waitFor();
    // Time stands still from here on; the boot splash's timers have run.
    await page.clock.pauseAt(new Date(2026, 11, 14, 10, 0, 0));
    await page.waitForSelector('#app-boot-splash', { state: 'detached' });

    const toggle = page.getByTestId('collection-toggle');
    await toggle.click();
    await expect.poll(() => toggle.textContent()).toBe('Stop collection');
    expect((await callsOf(page, 'ble_start_scan')).length).toBe(1);
    expect(await page.getByTestId('collecting-indicator').isVisible()).toBe(true);

    // Two counters heard for the first time: an immediate tick each.
    await emit(page, 'pelmora-device', device('C4:7F:0E:11:22:01', 'Wheel A', 120, -58));
    await emit(page, 'pelmora-device', device('C4:7F:0E:11:22:02', 'PelmoraCounter-2202', 40, -71));
    // Between ticks a listed device only patches its row.
    await emit(page, 'pelmora-device', device('C4:7F:0E:11:22:01', 'Wheel A', 150, -60));
    await emit(page, 'pelmora-device', device('C4:7F:0E:11:22:02', 'PelmoraCounter-2202', 55, -80));
    expect((await callsOf(page, 'append_device_samples')).length).toBe(2);

    await page.clock.runFor(60_000);
    const first = '2026-12-14 10:00:00';
    await expect.poll(() => callsOf(page, 'append_device_samples')).toEqual([
      { samples: [sample('C4:7F:0E:11:22:01', 0, 120, 0, first)] },
      { samples: [sample('C4:7F:0E:11:22:01', 0, 120, 0, first), sample('C4:7F:0E:11:22:02', 0, 40, 0, first)] },
      {
        samples: [
          sample('C4:7F:0E:11:22:01', 30, 150, 30, '2026-12-14 10:01:00'),
          sample('C4:7F:0E:11:22:02', 15, 55, 15, '2026-12-14 10:01:00'),
        ],
      },
    ]);
    const rows = page.getByTestId('device-row');
    expect(await rows.evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(2, 8).map((td) => td.textContent)))).toEqual([
      ['-60\u202fdBm', '30', '150', '30.0\u202flaps/min', '2026-12-14 10:01:00', 'Ready'],
      ['-80\u202fdBm', '15', '55', '15.0\u202flaps/min', '2026-12-14 10:01:00', 'Ready'],
    ]);
    await page.screenshot({ path: screenshotPath('devices-collecting.png') });

    // Flash: the connecting notice, then the bulb's animation from flash-led-started on.
    const flash = rows.first().getByTestId('device-flash');
    await flash.click();
    await expect.poll(() => page.getByTestId('status-toast').textContent()).toBe('Connecting…');
    await expect.poll(async () => (await callsOf(page, 'ble_flash_device_led')).length).toBe(1);
    await emit(page, 'flash-led-started', { deviceId: 'C4:7F:0E:11:22:01' });
    const bulb = flash.locator('svg');
    await expect.poll(() => bulb.evaluate((el) => getComputedStyle(el).animationName)).toBe('flash-led-cycle');
    expect(await page.getByTestId('status-toast').count()).toBe(0);
    await page.screenshot({ path: screenshotPath('devices-flashing.png') });

    // The device's confirmation timed out: the request was written, so nothing is shown.
    await page.evaluate(() => (window as unknown as TestWindow).__collectorTest.rejectPending('ble_flash_device_led', '写入命令失败：等待设备应答超时'));
    await expect.poll(() => bulb.evaluate((el) => getComputedStyle(el).animationName)).toBe('none');
    await page.clock.runFor(500);
    expect(await page.getByRole('alertdialog').count()).toBe(0);

    await toggle.click();
    await expect.poll(() => toggle.textContent()).toBe('Start collection');
    expect((await callsOf(page, 'ble_stop_scan')).length).toBe(1);
    expect(await page.getByTestId('collecting-indicator').count()).toBe(0);
    // No more ticks once the collection stopped.
    await page.clock.runFor(180_000);
    expect((await callsOf(page, 'append_device_samples')).length).toBe(3);
  });
});
