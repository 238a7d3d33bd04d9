import { PAGE_STORAGE_KEYS } from '../../shared/storageKeys';

/** Forgets the page's stored preferences (language, BLE log filter history); never fails. */
export function clearStoredPreferences(): void {
  let storage: Storage | undefined;
  try {
    storage = typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return;
  }
  for (const key of PAGE_STORAGE_KEYS) {
    try {
      storage?.removeItem(key);
    } catch {
      // A storage that refuses keeps the value; the reset of the core's data has already happened.
    }
  }
}
