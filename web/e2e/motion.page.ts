import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { closeStartAlerts, launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

// Generous: the machine may be busy; a pass comes as soon as the condition holds.
const WAIT = { timeout: 15_000 };

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// Outside the shell the page first says that the demo rows and the trend chart need the desktop app.
async function openMotionView(page: Page) {
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  await closeStartAlerts(page);
  await page.getByRole('tab', { name: 'Chart' }).click();
  await page.getByRole('button', { name: 'Motion stats' }).click();
}

const seriesDrawn = (page: Page) =>
  page.evaluate(() => Number(document.querySelector('[data-testid="motion-chart-canvas"]')?.getAttribute('data-series') ?? -1));

describe('the motion chart outside the desktop shell', () => {
  it('draws the generated demo events on a day of their span, and only there', async () => {
    const page = await openDistPage(browser);
    // Today inside the demo span (15 to 28 June 2026), so the chart's range lands on it.
    await page.clock.setFixedTime(new Date(2026, 5, 16, 12, 0, 0));
    await openMotionView(page);
    await expect.poll(() => seriesDrawn(page), WAIT).toBe(8);
    expect(await page.locator('[data-testid="motion-chart-canvas"] canvas').count()).toBeGreaterThan(0);
    await page.screenshot({ path: screenshotPath('motion-chart-demo.png') });

    const outside = await openDistPage(browser);
    await outside.clock.setFixedTime(new Date(2026, 6, 10, 12, 0, 0));
    await openMotionView(outside);
    await expect.poll(() => seriesDrawn(outside), WAIT).toBe(0);
    await outside.close();
    await page.close();
  });
});
