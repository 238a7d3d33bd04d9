export const SHOP_MESSAGE_TYPE = 'shop-open-purchase';

/** The origin of an address as the browser reports origins ("null" when it has none). */
export function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return 'null';
  }
}

export interface ShopMessageSource {
  /** The origin the shop page must come from. */
  shopOrigin: string;
  /** The window of the Buy tab's frame: messages from any other window are not the shop's. */
  frame: MessageEventSource | null;
  fallbackUrl: string;
}

/**
 * The purchase address a window message asks for, or null when the message is not a purchase
 * request of the framed shop page: its origin must be the shop's and its sender the frame itself
 * (another window of the same origin, a pop-up of the shop say, is not the tab's page). A request
 * without a usable address asks for the fallback listing.
 */
export function purchaseRequest(event: Pick<MessageEvent, 'origin' | 'source' | 'data'>, expected: ShopMessageSource): string | null {
  if (event.origin !== expected.shopOrigin) return null;
  if (expected.frame === null || event.source !== expected.frame) return null;
  const data: unknown = event.data;
  if (typeof data !== 'object' || data === null) return null;
  const { type, url } = data as { type?: unknown; url?: unknown };
  if (type !== SHOP_MESSAGE_TYPE) return null;
  const trimmed = typeof url === 'string' ? url.trim() : '';
  return trimmed === '' ? expected.fallbackUrl : trimmed;
}

/**
 * The address a plain browser may open for a purchase: an https address as it is, anything else
 * (javascript:, data:, plain http, a malformed text) the fallback listing.
 */
export function browserPurchaseUrl(url: string, fallbackUrl: string): string {
  try {
    if (new URL(url).protocol === 'https:') return url;
  } catch {
    // Not an address at all.
  }
  return fallbackUrl;
}
