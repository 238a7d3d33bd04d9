import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { installTestShell, type CollectorTestShell, type CommandAnswer } from '../test/collectorTestShell';
import { launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const pad = (n: number) => String(n).padStart(2, '0');
const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const daysAgo = (n: number) => {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - n);
  return d;
};
const today = dayKey(daysAgo(0));
const at = (hour: number, minute: number) => daysAgo(0).getTime() + (hour * 60 + minute) * 60_000;
const sample = (ms: number, laps: number) => ({ capturedAtMs: ms, dateKey: today, dayIndex: 29, laps });

const series = [
  { deviceId: 'C4:7F:0E:00:00:01', name: 'Wheel <b>1</b>', samples: [sample(at(1, 30), 42), sample(at(2, 0), 0), sample(at(13, 30), 12)] },
  { deviceId: 'C4:7F:0E:00:00:02', name: 'Wheel 2', samples: [sample(at(22, 15), 64)] },
];
const catalog = series.map((s) => ({ deviceId: s.deviceId, name: s.name }));
const liveAnswers: Record<string, CommandAnswer> = {
  motion_backfill_check_needed: { value: { initialized: true, shouldRun: false } },
  get_device_table_rows: { value: [] },
  list_hidden_device_ids: { value: [] },
  list_sample_devices: { value: catalog },
  get_live_chart_series: { value: series },
  save_chart_png_save_as: { value: '/home/user/chart.png' },
};

type TestWindow = { __collectorTest: CollectorTestShell };
const callsOf = (page: Page, cmd: string) => page.evaluate((c) => (window as unknown as TestWindow).__collectorTest.callsOf(c), cmd);
const answer = (page: Page, cmd: string, a: CommandAnswer) =>
  page.evaluate(([c, x]) => (window as unknown as TestWindow).__collectorTest.answer(c as string, x as CommandAnswer), [cmd, a] as const);
const statCells = (page: Page) => page.getByTestId('trend-stats').locator(':scope > div > div:nth-child(2)').evaluateAll((cells) => cells.map((c) => c.firstChild?.textContent));
const loads = (page: Page) => page.getByTestId('trend-chart').evaluate((e) => Number((e as HTMLElement).dataset.loads));

// Every panel keeps its filter bar mounted while hidden: the trend chart's is the one on screen.
const rangeButton = (page: Page) => page.getByTestId('trend-chart').getByTestId('filter-range');

async function pickRange(page: Page, from: string, to: string) {
  await rangeButton(page).click();
  const dialog = page.getByRole('dialog');
  for (const day of [from, to]) {
    for (let i = 0; i < 2 && (await dialog.locator(`[data-day="${day}"] button`).count()) === 0; i++) await dialog.locator('.rdp-button_previous').click();
    await dialog.locator(`[data-day="${day}"] button`).click();
  }
  await dialog.getByRole('button', { name: 'OK' }).click();
}

/** The page in the desktop shell with the Chart tab open on today's points of both devices. */
async function openLiveChart(): Promise<Page> {
  const page = await openDistPage(browser);
  await page.addInitScript(installTestShell, { answers: liveAnswers });
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  await page.getByRole('tab', { name: 'Chart' }).click();
  await expect.poll(() => statCells(page)).toEqual(['39.33', '64', '12', '26.10', '3']);
  return page;
}

describe('the trend chart in the desktop shell', () => {
  it("draws today's points with their statistics and legend, hides devices by name and saves the image", async () => {
    const page = await openLiveChart();
    expect(await page.getByTestId('trend-canvas').locator('canvas').count()).toBe(1);
    expect(await callsOf(page, 'get_live_chart_series')).toEqual([{ deviceIds: null, fromDay: today, toDay: today }]);

    const legend = page.getByRole('group', { name: 'Devices' });
    expect(await legend.getByRole('button').allTextContents()).toEqual(['Wheel <b>1</b>', 'Wheel 2']);
    await legend.getByRole('button', { name: 'Wheel 2' }).click();
    expect(await legend.getByRole('button', { name: 'Wheel 2' }).getAttribute('aria-pressed')).toBe('false');
    await expect.poll(() => statCells(page)).toEqual(['27.00', '42', '12', '21.21', '2']);
    await page.getByTestId('trend-chart').screenshot({ path: screenshotPath('trend-page.png') });

    await page.getByLabel('Show zero values').check();
    await expect.poll(() => statCells(page)).toEqual(['18.00', '42', '0', '21.63', '3']);

    await page.getByRole('button', { name: 'Save chart as PNG image' }).click();
    await expect.poll(() => page.getByRole('alertdialog').textContent()).toContain('Exported successfully.');
    const [save] = await callsOf(page, 'save_chart_png_save_as');
    const args = (save as { args: { pngBase64: string; defaultFileName: string } }).args;
    expect(args.defaultFileName).toMatch(/^hourly-laps-scatter_\d{4}-\d{2}-\d{2}_\d{6}\.png$/);
    expect(Buffer.from(args.pngBase64, 'base64').subarray(1, 4).toString()).toBe('PNG');
  });

  it('keeps a picked range that has no samples, and returns to today only when nothing is stored', async () => {
    const page = await openLiveChart();

    await answer(page, 'get_live_chart_series', { value: [] });
    const [from, to] = [dayKey(daysAgo(9)), dayKey(daysAgo(7))];
    const before = await loads(page);
    await pickRange(page, to, from);
    await expect.poll(() => loads(page)).toBe(before + 1);
    expect((await callsOf(page, 'get_live_chart_series')).at(-1)).toEqual({ deviceIds: null, fromDay: from, toDay: to });
    expect(await rangeButton(page).textContent()).toBe(`${from} — ${to}`);
    expect(await statCells(page)).toEqual(['—', '—', '—', '—', '0']);
    expect(await page.getByRole('group', { name: 'Devices' }).count()).toBe(0);

    await answer(page, 'list_sample_devices', { value: [] });
    await pickRange(page, dayKey(daysAgo(3)), dayKey(daysAgo(2)));
    await expect.poll(() => rangeButton(page).textContent()).toBe(`${today} — ${today}`);
  });
});

describe('the trend chart in a plain browser', () => {
  it('shows the demo load failure once, stays empty and downloads the image through the browser', async () => {
    const page = await openDistPage(browser);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    const alert = page.getByRole('alertdialog');
    await expect.poll(() => alert.textContent()).toMatch(/^Could not load the demo device list/);
    await alert.getByRole('button', { name: 'OK' }).click();
    // The chart panel mounts in the background and loads at once.
    await expect.poll(() => alert.textContent()).toMatch(/^Failed to load demo chart \(requires the desktop app\): TypeError: window\.__collector is undefined/);
    await alert.getByRole('button', { name: 'OK' }).click();
    await page.getByRole('tab', { name: 'Chart' }).click();
    await expect.poll(() => page.getByTestId('trend-chart').getAttribute('aria-busy')).toBe('false');
    expect(await alert.count()).toBe(0);
    expect(await statCells(page)).toEqual(['—', '—', '—', '—', '0']);

    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Save chart as PNG image' }).click();
    expect((await download).suggestedFilename()).toMatch(/^hourly-laps-scatter_\d{4}-\d{2}-\d{2}_\d{6}\.png$/);
  });
});
