// Every key the page keeps in local storage, in one list: the settings' factory reset forgets
// exactly these, so a key that is not listed here would survive a reset.
import { LOCALE_STORAGE_KEY } from '../i18n';

/** The BLE debug panel's device id filter history; outlives the panel and the page. */
export const ID_HISTORY_STORAGE_KEY = 'pelmora-collector.ble-log-device-id-history';

/** The page's keys in local storage: the language (kept by i18n/) and the panels' own. */
export const PAGE_STORAGE_KEYS: readonly string[] = [LOCALE_STORAGE_KEY, ID_HISTORY_STORAGE_KEY];
