// Opens the built page (dist/) in Debian's chromium through playwright-core. Nothing is fetched from
// the network: every request to the page's origin is answered from dist/, every other one is aborted.
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';

export const PAGE_ORIGIN = 'http://collector-page.test';
const DIST = fileURLToPath(new URL('../dist/', import.meta.url));
const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** A new page of the window's size whose requests are served from dist/. */
export async function openDistPage(browser: Browser): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1480, height: 720 } });
  await page.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== PAGE_ORIGIN) return route.abort();
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = normalize(join(DIST, rel));
    if (!file.startsWith(DIST.endsWith(sep) ? DIST : DIST + sep)) return route.fulfill({ status: 404 });
    try {
      const body = await readFile(file);
      return route.fulfill({ status: 200, body, contentType: MIME[extname(file)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404 });
    }
  });
  return page;
}

/** Where screenshots of page-only runs go (the build tree when run from CTest). */
export function screenshotPath(name: string): string {
  return join(process.env.COLLECTOR_SHOT_DIR ?? fileURLToPath(new URL('../test-results/', import.meta.url)), name);
}

/**
 * Outside the desktop shell every command fails: the demo rows' alert comes first, then, once the
 * chart panel has mounted in the background, the trend chart's. Closes both, in that order.
 */
export async function closeStartAlerts(page: Page): Promise<void> {
  const alert = page.getByRole('alertdialog');
  let previous: string | null = null;
  for (let i = 0; i < 2; i++) {
    // In either language: the next alert is the one whose text differs from the one just closed.
    const shown = alert.filter({ hasNotText: previous ?? '\u0000' });
    await shown.waitFor();
    previous = await shown.textContent();
    await shown.getByRole('button').click();
  }
}
