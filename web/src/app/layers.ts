// Stacking levels of the page's own layers (the dialog queue sits at 10000, the blocking download at 10001).

/** The boot splash in index.html: above everything. */
export const BOOT_SPLASH_LAYER = 2147483646;
/** The motion-event rebuild modal: above every layer but the splash. */
export const REBUILD_MODAL_LAYER = 2147483645;
