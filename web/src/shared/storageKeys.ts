// Keys the panels keep in local storage (the language keeps its own in i18n/), held here so that
// the settings' factory reset can forget them without reaching into the panels.

/** The BLE debug panel's device id filter history; outlives the panel and the page. */
export const ID_HISTORY_STORAGE_KEY = 'pelmora-collector.ble-log-device-id-history';
