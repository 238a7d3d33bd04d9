import { describe, expect, it } from 'vitest';
import { lookupText, type TextKey } from '../../i18n';
import type { PlaceholderValues } from '../../i18n';
import { formatConnectionMetrics, readConnectionMetrics } from './metrics';

const t = (key: TextKey, values?: PlaceholderValues) => lookupText('en', key, values);
const base = {
  gattSampleCount: 0,
  initSampleCount: 0,
  avgResolveMs: 0,
  avgConnectMs: 0,
  avgDiscoverMs: 0,
  avgSetupMs: 0,
  avgGattTotalMs: 0,
  p95GattTotalMs: 0,
  avgInitTotalMs: null,
  discoverSkipRatePct: 0,
};

describe('formatConnectionMetrics', () => {
  it('says there are no samples when neither kind was measured', () => {
    expect(formatConnectionMetrics(readConnectionMetrics(base), t)).toBe(lookupText('en', 'ble.metricsNoSamples'));
  });

  it('shows zeros and the init part when only initialisations were measured', () => {
    const text = formatConnectionMetrics(readConnectionMetrics({ ...base, initSampleCount: 2, avgInitTotalMs: 1450 }), t);
    expect(text).toBe(
      'GATT 0 samples: resolve 0 ms · connect 0 ms · discover 0 ms · setup 0 ms · avg total 0 ms · P95 0 ms · skip discover 0% | init avg 1450 ms (2 samples)',
    );
  });

  it('fills every field and leaves out the init part without one', () => {
    const text = formatConnectionMetrics(
      readConnectionMetrics({ ...base, gattSampleCount: 7, avgResolveMs: 3, avgConnectMs: 410, avgDiscoverMs: 95, avgSetupMs: 12, avgGattTotalMs: 620, p95GattTotalMs: 900, discoverSkipRatePct: 43 }),
      t,
    );
    expect(text).toBe('GATT 7 samples: resolve 3 ms · connect 410 ms · discover 95 ms · setup 12 ms · avg total 620 ms · P95 900 ms · skip discover 43%');
  });

  it.each([null, 'text', { ...base, avgConnectMs: '5' }])('refuses a malformed answer %j', (value) => {
    expect(() => readConnectionMetrics(value)).toThrow();
  });
});
