import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loadEnv } from 'vite';
import type { Browser, Frame, Page } from 'playwright-core';
import { installTestShell, type CollectorTestShell } from '../test/collectorTestShell';
import { closeStartAlerts, launchBrowser, openDistPage, PAGE_ORIGIN, screenshotPath } from './browser';
import { openedWindows, recordWindowOpen } from './openRecorder';

// Generous: the machine may be busy; a pass comes as soon as the condition holds.
const WAIT = { timeout: 15_000 };

// The build's shop address (web/.env, or the CMake setting passed through the environment). Its
// origin is answered here by a local stand-in: the shop page files of dist/, never the network.
const env = loadEnv('production', fileURLToPath(new URL('..', import.meta.url)), 'VITE_');
const SHOP_PAGE_URL = env.VITE_SHOP_PAGE_URL!;
const FALLBACK_PURCHASE_URL = env.VITE_FALLBACK_PURCHASE_URL!;
const SHOP_ORIGIN = new URL(SHOP_PAGE_URL).origin;
const EVIL_ORIGIN = 'https://evil.example';
const DIST = fileURLToPath(new URL('../dist/', import.meta.url));
const LISTING = 'https://item.pelmart.example/item.htm?id=612345678901';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

/** A page that posts a purchase request to its parent as soon as it loads. */
const poster = (url: string) =>
  `<!doctype html><script>parent.postMessage({ type: 'shop-open-purchase', url: ${JSON.stringify(url)} }, '*');</script>`;

async function openPage(shell: boolean): Promise<Page> {
  const page = await openDistPage(browser);
  await page.route(`${SHOP_ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/rogue.html') return route.fulfill({ contentType: 'text/html', body: poster('https://item.pelmart.example/item.htm?id=666') });
    const file = { '/shop.html': 'shop.html', '/shop.js': 'shop.js', '/shop.css': 'shop.css' }[path];
    if (!file) return route.fulfill({ status: 404 });
    const type = { html: 'text/html', js: 'text/javascript', css: 'text/css' }[file.split('.')[1]!]!;
    return route.fulfill({ contentType: type, body: await readFile(DIST + file) });
  });
  await page.route(`${EVIL_ORIGIN}/**`, (route) =>
    route.fulfill({ contentType: 'text/html', body: poster('https://item.pelmart.example/item.htm?id=777') }),
  );
  if (shell) {
    await page.addInitScript(installTestShell, {
      answers: {
        get_device_table_rows: { value: [] },
        list_hidden_device_ids: { value: [] },
        motion_backfill_check_needed: { value: { shouldRun: false } },
        list_sample_devices: { value: [] },
        get_live_chart_series: { value: [] },
        fetch_remote_update_config: { reject: 'offline' },
        open_shop_product_in_browser: { value: null },
      },
    });
  }
  await recordWindowOpen(page);
  await page.goto(`${PAGE_ORIGIN}/index.html`);
  if (!shell) {
    await closeStartAlerts(page);
  }
  return page;
}

async function shopFrame(page: Page): Promise<Frame> {
  await page.click('#main-tab-buy');
  const element = await page.waitForSelector('#main-panel-buy iframe');
  const frame = (await element.contentFrame())!;
  await frame.waitForSelector('.shop-detail-image');
  return frame;
}

const shopCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __collectorTest: CollectorTestShell }).__collectorTest.callsOf('open_shop_product_in_browser'));

/** Frames of other windows that post a purchase request at load: they must change nothing. */
async function addStrangers(page: Page): Promise<void> {
  await page.evaluate(
    ([rogue, evil]) =>
      Promise.all(
        [rogue!, evil!].map(
          (src) =>
            new Promise((resolve) => {
              const f = document.createElement('iframe');
              f.src = src;
              f.onload = resolve;
              document.body.appendChild(f);
            }),
        ),
      ),
    [`${SHOP_ORIGIN}/rogue.html`, `${EVIL_ORIGIN}/evil.html`],
  );
}

describe('the Buy tab', () => {
  it('in the desktop shell hands the framed shop page’s purchases to the core, and nothing else', async () => {
    const page = await openPage(true);
    const frame = await shopFrame(page);
    await page.screenshot({ path: screenshotPath('buy-tab.png') });
    await addStrangers(page);
    await frame.click('#btn-buy');
    await frame.click('#btn-cart');
    await frame.evaluate(() => parent.postMessage({ type: 'shop-open-purchase', url: '  ' }, '*'));
    await expect.poll(() => shopCalls(page), WAIT).toHaveLength(3);
    expect(await shopCalls(page)).toEqual([{ url: LISTING }, { url: LISTING }, { url: FALLBACK_PURCHASE_URL }]);
    expect(await openedWindows(page)).toEqual([]);
  });

  it('outside the shell opens only https addresses, never a javascript: one', async () => {
    const page = await openPage(false);
    const frame = await shopFrame(page);
    await addStrangers(page);
    await frame.evaluate(() => parent.postMessage({ type: 'shop-open-purchase', url: 'javascript:alert(document.domain)' }, '*'));
    await frame.click('#btn-buy');
    await expect.poll(() => openedWindows(page), WAIT).toHaveLength(2);
    expect(await openedWindows(page)).toEqual([
      [FALLBACK_PURCHASE_URL, '_blank', 'noopener,noreferrer'],
      [LISTING, '_blank', 'noopener,noreferrer'],
    ]);
  });

  it('keeps the frame loaded across tab switches, and the frame cannot navigate the page', async () => {
    const page = await openPage(true);
    const frame = await shopFrame(page);
    await frame.evaluate(() => ((window as unknown as { __mark: number }).__mark = 1));
    await page.click('#main-tab-devices');
    // The tab switch is a low-priority update.
    await expect.poll(() => page.locator('#main-panel-buy').isHidden(), WAIT).toBe(true);
    await page.click('#main-tab-buy');
    expect(await frame.evaluate(() => (window as unknown as { __mark?: number }).__mark)).toBe(1);

    await frame.evaluate(() => {
      try {
        window.top!.location.href = 'https://evil.example/taken.html';
      } catch {
        // Refused by the sandbox, as it should be.
      }
    });
    // A round trip through the frame after the attempt: by then a navigation would have begun.
    await frame.click('#btn-buy');
    await expect.poll(() => shopCalls(page), WAIT).toHaveLength(1);
    expect(page.url()).toBe(`${PAGE_ORIGIN}/index.html`);
  });
});
