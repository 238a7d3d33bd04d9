import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';
import { openedWindows, recordWindowOpen } from './openRecorder';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const PURCHASE_URL = 'https://item.pelmart.example/item.htm?id=612345678901';

/** The shop page opened on its own, with window.open recorded instead of opening anything. */
async function openShop(): Promise<Page> {
  const page = await openDistPage(browser);
  await recordWindowOpen(page);
  await page.goto(`${PAGE_ORIGIN}/shop.html`);
  await page.waitForSelector('.shop-detail-image');
  return page;
}


describe('the shop page', () => {
  it('fills the page from its product record, with protocol-relative images over https', async () => {
    const page = await openShop();
    expect(await page.title()).toBe('购买设备 · Pelmora Counter');
    expect(await page.textContent('#shop-ship-from')).toBe('浙江 ');
    expect(await page.locator('#shop-services .shop-service-item svg').count()).toBe(4);
    expect(await page.locator('.shop-thumb').count()).toBe(4);
    expect(await page.locator('.shop-detail-image').count()).toBe(17);
    const sources = await page.$$eval('img', (imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    expect(sources.every((s) => s.startsWith('https://img.pelmart.example/'))).toBe(true);
    const main = page.locator('#shop-main-image');
    expect(await main.getAttribute('alt')).toBe(await page.textContent('#shop-title'));
    expect(await main.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(await page.locator('.shop-detail-image').first().getAttribute('loading')).toBe('lazy');
    await page.screenshot({ path: screenshotPath('shop-page.png') });
  });

  it('shows a clicked thumbnail in the main frame and moves the selection to it', async () => {
    const page = await openShop();
    const thumbs = page.locator('.shop-thumb');
    expect(await thumbs.nth(0).getAttribute('aria-selected')).toBe('true');
    await thumbs.nth(2).click();
    expect(await page.getAttribute('#shop-main-image', 'src')).toBe('https://img.pelmart.example/pelmora/counter/main-3.jpg');
    expect(await thumbs.nth(2).getAttribute('class')).toContain('is-active');
    expect(await thumbs.nth(0).getAttribute('class')).not.toContain('is-active');
    expect(await thumbs.nth(0).getAttribute('aria-selected')).toBe('false');
    expect(await thumbs.nth(2).getAttribute('aria-label')).toBe('主图 3');
  });

  it('opened on its own, the buy and the cart button both open the listing in a new context', async () => {
    const page = await openShop();
    await page.click('#btn-buy');
    await page.click('#btn-cart');
    expect(await openedWindows(page)).toEqual([
      [PURCHASE_URL, '_blank', 'noopener,noreferrer'],
      [PURCHASE_URL, '_blank', 'noopener,noreferrer'],
    ]);
  });
});
