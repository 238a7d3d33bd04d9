import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearStoredPreferences } from './preferences';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('clearStoredPreferences', () => {
  it('forgets the language and the BLE log history, and nothing else', () => {
    localStorage.setItem('collector.locale', 'zh');
    localStorage.setItem('pelmora-collector.ble-log-device-id-history', '["AA"]');
    localStorage.setItem('other', 'kept');
    clearStoredPreferences();
    expect({ ...localStorage }).toEqual({ other: 'kept' });
  });

  it('never fails, also when the storage refuses', () => {
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => clearStoredPreferences()).not.toThrow();
  });
});
