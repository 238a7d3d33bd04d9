import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

describe('placeholder page in a plain browser', () => {
  it('renders without the desktop shell', async () => {
    const page = await openDistPage(browser);
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await expect.poll(() => page.textContent('[data-testid="probe"]')).toBe('outside the desktop shell');
    expect(await page.title()).toBe('Pelmora Counter Collector');
    await page.screenshot({ path: screenshotPath('placeholder-browser.png') });
  });

  it('shows the version and a command answer from an injected shell', async () => {
    const page = await openDistPage(browser);
    await page.addInitScript(() => {
      window.__collector = {
        invoke: (cmd) => (cmd === 'get_log_enabled' ? Promise.resolve(true) : Promise.reject(`Command ${cmd} not found`)),
        listen: () => Promise.resolve(() => {}),
        appVersion: () => Promise.resolve('0.1.5'),
      };
    });
    await page.goto(`${PAGE_ORIGIN}/index.html`);
    await expect.poll(() => page.textContent('[data-testid="probe"]')).toBe('get_log_enabled → true');
    expect(await page.textContent('[data-testid="version"]')).toBe('version 0.1.5');
  });
});
