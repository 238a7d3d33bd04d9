import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { FALLBACK_PURCHASE_URL, SHOP_PAGE_URL } from './buildSettings';
import { BuyPanel } from './BuyPanel';
import { browserPurchaseUrl, purchaseRequest } from './shopMessage';

const FALLBACK = 'https://item.market.example/item.htm?id=1';
const frame = {} as MessageEventSource;
const expected = { shopOrigin: 'https://shop.example', frame, fallbackUrl: FALLBACK };
const message = (data: unknown, origin = 'https://shop.example', source: MessageEventSource | null = frame) => ({ origin, source, data });

describe('purchaseRequest', () => {
  it.each([
    ['the framed shop page', message({ type: 'shop-open-purchase', url: ' https://item.market.example/item.htm?id=2 ' }), 'https://item.market.example/item.htm?id=2'],
    ['a blank address', message({ type: 'shop-open-purchase', url: '   ' }), FALLBACK],
    ['an address that is not text', message({ type: 'shop-open-purchase', url: 42 }), FALLBACK],
    ['no address', message({ type: 'shop-open-purchase' }), FALLBACK],
    ['another origin', message({ type: 'shop-open-purchase', url: 'https://x' }, 'https://evil.example'), null],
    ['the shop origin on another port', message({ type: 'shop-open-purchase', url: 'https://x' }, 'https://shop.example:8443'), null],
    ['another window of the shop origin', message({ type: 'shop-open-purchase', url: 'https://x' }, 'https://shop.example', {} as MessageEventSource), null],
    ['no sender window', message({ type: 'shop-open-purchase', url: 'https://x' }, 'https://shop.example', null), null],
    ['another type', message({ type: 'shop-open', url: 'https://x' }), null],
    ['a text message', message('shop-open-purchase'), null],
    ['null data', message(null), null],
  ])('%s', (_name, event, url) => {
    expect(purchaseRequest(event, expected)).toBe(url);
  });

  it('accepts nothing before the frame has a window', () => {
    expect(purchaseRequest(message({ type: 'shop-open-purchase' }), { ...expected, frame: null })).toBeNull();
  });
});

describe('browserPurchaseUrl', () => {
  it.each([
    ['https://item.market.example/item.htm?id=2', 'https://item.market.example/item.htm?id=2'],
    ['HTTPS://item.market.example/x', 'HTTPS://item.market.example/x'],
    ['javascript:alert(1)', FALLBACK],
    [' javascript:alert(1)', FALLBACK],
    ['data:text/html,<script>alert(1)</script>', FALLBACK],
    ['http://item.market.example/x', FALLBACK],
    ['//item.market.example/x', FALLBACK],
    ['not an address', FALLBACK],
  ])('%j → %j', (url, opened) => {
    expect(browserPurchaseUrl(url, FALLBACK)).toBe(opened);
  });
});

describe('BuyPanel', () => {
  afterEach(() => {
    cleanup();
    delete window.__collector;
    vi.restoreAllMocks();
  });

  const mount = (active = true) =>
    render(
      <I18nProvider>
        <BuyPanel active={active} />
      </I18nProvider>,
    );
  const post = (data: unknown, source: MessageEventSource | null, origin = new URL(SHOP_PAGE_URL).origin) =>
    act(() => void window.dispatchEvent(new MessageEvent('message', { data, origin, source })));

  it('frames the shop page in a sandbox without top navigation', () => {
    mount(false);
    const iframe = screen.getByTitle('Device shop') as HTMLIFrameElement;
    expect(iframe.getAttribute('src')).toBe(SHOP_PAGE_URL);
    expect(iframe.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox');
    expect(iframe.getAttribute('referrerpolicy')).toBe('no-referrer-when-downgrade');
    expect(iframe.style.visibility).toBe('hidden');
    expect(iframe.style.pointerEvents).toBe('none');
  });

  it('in the desktop shell hands the frame’s purchase address to the core, and ignores the rest', async () => {
    const shell = installTestShell({ answers: { open_shop_product_in_browser: { reject: 'unsupported shop URL' } } });
    const { unmount } = mount();
    const frameWindow = (screen.getByTitle('Device shop') as HTMLIFrameElement).contentWindow;
    post({ type: 'shop-open-purchase', url: 'javascript:alert(1)' }, frameWindow, 'https://evil.example');
    post({ type: 'shop-open-purchase', url: 'https://x' }, window);
    post({ type: 'shop-open-purchase', url: ' ' }, frameWindow);
    expect(shell.callsOf('open_shop_product_in_browser')).toEqual([{ url: FALLBACK_PURCHASE_URL }]);
    unmount();
    post({ type: 'shop-open-purchase', url: ' ' }, frameWindow);
    expect(shell.callsOf('open_shop_product_in_browser')).toHaveLength(1);
  });

  it('outside the shell opens only an https address in a new browsing context', () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    mount();
    const frameWindow = (screen.getByTitle('Device shop') as HTMLIFrameElement).contentWindow;
    post({ type: 'shop-open-purchase', url: 'javascript:alert(document.cookie)' }, frameWindow);
    post({ type: 'shop-open-purchase', url: 'https://item.market.example/item.htm?id=3' }, frameWindow);
    expect(open.mock.calls).toEqual([
      [FALLBACK_PURCHASE_URL, '_blank', 'noopener,noreferrer'],
      ['https://item.market.example/item.htm?id=3', '_blank', 'noopener,noreferrer'],
    ]);
  });
});
