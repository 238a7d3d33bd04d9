// Page start outside React: the static splash of index.html, and what the user sees when the page
// cannot mount at all.
import { errorText } from '../bridge';

export const BOOT_SPLASH_ID = 'app-boot-splash';
export const SPLASH_FADE_CLASS = 'boot-splash--out';
/** A little longer than the splash's 0.42 s fade. */
export const SPLASH_REMOVE_DELAY_MS = 520;

/** Fades the splash out and removes it once the fade is over; nothing when it is gone already. */
export function removeBootSplash(doc: Document = document): void {
  const splash = doc.getElementById(BOOT_SPLASH_ID);
  if (!splash || splash.classList.contains(SPLASH_FADE_CLASS)) return;
  splash.classList.add(SPLASH_FADE_CLASS);
  window.setTimeout(() => splash.remove(), SPLASH_REMOVE_DELAY_MS);
}

/**
 * Mounts the page into #root with `render` and takes the splash away two frames later, once the
 * first frame of the page is on screen. A missing #root or a render that throws at once is shown
 * as plain text in place of the page.
 */
export function bootPage(doc: Document, render: (root: HTMLElement) => void): void {
  const root = doc.getElementById('root');
  if (!root) {
    removeBootSplash(doc);
    const message = doc.createElement('p');
    message.textContent = 'Error: #root element missing from index.html.';
    doc.body.replaceChildren(message);
    return;
  }
  try {
    render(root);
  } catch (error) {
    removeBootSplash(doc);
    const block = doc.createElement('pre');
    block.style.cssText = 'color:#f87171;white-space:pre-wrap;padding:16px;margin:0;font:13px/1.5 monospace';
    block.textContent = errorText(error);
    root.replaceChildren(block);
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => removeBootSplash(doc)));
}
