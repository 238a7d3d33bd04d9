// Build settings of the Buy tab (web/.env, overridden by the CMake cache through the environment).

declare global {
  interface ImportMetaEnv {
    readonly VITE_SHOP_PAGE_URL: string;
    readonly VITE_FALLBACK_PURCHASE_URL: string;
  }
}

/** The maker's shop page that the Buy tab frames. */
export const SHOP_PAGE_URL: string = import.meta.env.VITE_SHOP_PAGE_URL;
/** The maker's listing, opened when a purchase message carries no usable address. */
export const FALLBACK_PURCHASE_URL: string = import.meta.env.VITE_FALLBACK_PURCHASE_URL;
