import type { Translate } from '../../i18n';

/** The fields of the core's connection metrics that the panel shows; all whole milliseconds or counts. */
export interface BleConnectionMetrics {
  gattSampleCount: number;
  initSampleCount: number;
  avgResolveMs: number;
  avgConnectMs: number;
  avgDiscoverMs: number;
  avgSetupMs: number;
  avgGattTotalMs: number;
  p95GattTotalMs: number;
  /** null while no initialisation was measured. */
  avgInitTotalMs: number | null;
  discoverSkipRatePct: number;
}

const NUMBER_FIELDS = [
  'gattSampleCount',
  'initSampleCount',
  'avgResolveMs',
  'avgConnectMs',
  'avgDiscoverMs',
  'avgSetupMs',
  'avgGattTotalMs',
  'p95GattTotalMs',
  'discoverSkipRatePct',
] as const;

/** Checks the answer's shape; a malformed answer is a failure with a text the strip can show. */
export function readConnectionMetrics(value: unknown): BleConnectionMetrics {
  if (typeof value !== 'object' || value === null) throw new Error('connection metrics answer is not an object');
  const record = value as Record<string, unknown>;
  const out: Partial<Record<keyof BleConnectionMetrics, number | null>> = {};
  for (const field of NUMBER_FIELDS) {
    const n = record[field];
    if (typeof n !== 'number' || !Number.isFinite(n)) throw new Error(`connection metrics answer lacks ${field}`);
    out[field] = n;
  }
  const init = record.avgInitTotalMs;
  out.avgInitTotalMs = typeof init === 'number' && Number.isFinite(init) ? init : null;
  return out as BleConnectionMetrics;
}

export function formatConnectionMetrics(m: BleConnectionMetrics, t: Translate): string {
  if (m.gattSampleCount === 0 && m.initSampleCount === 0) return t('ble.metricsNoSamples');
  const skipDiscover = t('ble.metricsSkipDiscover', { pct: m.discoverSkipRatePct });
  const init = m.avgInitTotalMs === null ? '' : t('ble.metricsInitAvg', { ms: m.avgInitTotalMs, n: m.initSampleCount });
  return t('ble.metricsSummary', {
    count: m.gattSampleCount,
    resolve: m.avgResolveMs,
    connect: m.avgConnectMs,
    discover: m.avgDiscoverMs,
    setup: m.avgSetupMs,
    avg: m.avgGattTotalMs,
    p95: m.p95GattTotalMs,
    skipDiscover,
    init,
  });
}
