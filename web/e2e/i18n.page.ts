import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { installTestShell, type CollectorTestShell } from '../test/collectorTestShell';
import { closeStartAlerts, launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const tabs = (page: Page) => page.textContent('[role="tablist"]');
const htmlLang = (page: Page) => page.evaluate(() => document.documentElement.lang);

describe('the page in both languages', () => {
  it('starts in English, switches to Chinese, and keeps the choice across a reload', async () => {
    const page = await openDistPage(browser);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await expect.poll(() => tabs(page)).toBe('DevicesChartExportBuy device');
    expect(await htmlLang(page)).toBe('en');
    await page.screenshot({ path: screenshotPath('i18n-en.png') });
    await closeStartAlerts(page);

    await page.getByRole('button', { name: '简体中文' }).click();
    await expect.poll(() => tabs(page)).toBe('设备列表图表数据导出数据购买设备');
    expect(await htmlLang(page)).toBe('zh-CN');
    expect(await page.evaluate(() => localStorage.getItem('collector.locale'))).toBe('zh');

    await page.reload();
    await expect.poll(() => tabs(page)).toBe('设备列表图表数据导出数据购买设备');
    await closeStartAlerts(page);
    expect(await page.getByRole('button', { name: '简体中文' }).getAttribute('aria-pressed')).toBe('true');
    await page.screenshot({ path: screenshotPath('i18n-zh.png') });
  });

  it('ignores a stored language other than exactly "zh" or "en"', async () => {
    const page = await openDistPage(browser);
    await page.addInitScript(() => localStorage.setItem('collector.locale', 'zh-CN'));
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await expect.poll(() => tabs(page)).toBe('DevicesChartExportBuy device');
    expect(await htmlLang(page)).toBe('en');
  });

  it('runs against the injected test shell as if inside the desktop app', async () => {
    const page = await openDistPage(browser);
    await page.addInitScript(installTestShell, { answers: { motion_backfill_check_needed: { value: { initialized: true, shouldRun: false } } }, version: '9.9.9' });
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await expect.poll(() => page.textContent('[data-testid="app-version"]')).toBe('Version 9.9.9');
    const calls = await page.evaluate(() => (window as unknown as { __collectorTest: CollectorTestShell }).__collectorTest.calls);
    expect(calls).toContainEqual({ cmd: 'motion_backfill_check_needed', args: {} });
  });
});
