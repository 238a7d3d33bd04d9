import { useEffect, useRef } from 'react';
import { invokeCommand, isDesktopShell } from '../../bridge';
import { useI18n } from '../../i18n';
import { FALLBACK_PURCHASE_URL, SHOP_PAGE_URL } from './buildSettings';
import { browserPurchaseUrl, originOf, purchaseRequest } from './shopMessage';

// Scripts, its own origin (without it the origin reads "null" and every message would be dropped)
// and pop-ups for its links; no top navigation, so a shop page gone wrong cannot replace the app.
const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox';

/** Opens a purchase address: through the core in the desktop shell, else in a new browser tab. */
export function openPurchase(url: string): void {
  if (isDesktopShell()) {
    // The core opens only the marketplace's listing pages and refuses the rest; nothing is shown.
    invokeCommand('open_shop_product_in_browser', { url }).catch(() => undefined);
    return;
  }
  window.open(browserPurchaseUrl(url, FALLBACK_PURCHASE_URL), '_blank', 'noopener,noreferrer');
}

/** The Buy tab: the maker's shop page in a frame; its purchase buttons open the user's browser. */
export function BuyPanel({ active }: { active: boolean }) {
  const { t } = useI18n();
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    const shopOrigin = originOf(SHOP_PAGE_URL);
    const onMessage = (event: MessageEvent) => {
      const url = purchaseRequest(event, {
        shopOrigin,
        frame: frame.current?.contentWindow ?? null,
        fallbackUrl: FALLBACK_PURCHASE_URL,
      });
      if (url !== null) openPurchase(url);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  return (
    <iframe
      ref={frame}
      title={t('buy.panelAria')}
      src={SHOP_PAGE_URL}
      sandbox={FRAME_SANDBOX}
      referrerPolicy="no-referrer-when-downgrade"
      allow="fullscreen"
      data-testid="buy-frame"
      className="block h-full w-full border-0 bg-white"
      style={active ? undefined : { visibility: 'hidden', opacity: 0, pointerEvents: 'none' }}
    />
  );
}
