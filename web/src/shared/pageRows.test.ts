import { describe, expect, it } from 'vitest';
import { demoRowFromTable, liveChartInvalidateKey, liveRowFromTable, type PageDeviceRow } from './pageRows';

const row = (over: Partial<PageDeviceRow>): PageDeviceRow => ({
  id: 'A',
  name: 'A',
  incremental: 0,
  todayCount: 0,
  broadcastDateYyyymmdd: null,
  updatedAt: null,
  synced: false,
  initReady: false,
  rssi: null,
  speed: 0,
  collect: true,
  live: false,
  ...over,
});

describe('liveChartInvalidateKey', () => {
  it.each([
    ['no rows', [], ''],
    ['one row without a sample time', [row({ id: 'A', todayCount: 12, incremental: 3 })], 'A::12:3'],
    [
      'rows joined by U+241E in their order',
      [row({ id: 'B', updatedAt: '2026-12-14 10:00:03', todayCount: 120 }), row({ id: 'A', incremental: 5, todayCount: 7 })],
      'B:2026-12-14 10:00:03:120:0\u241eA::7:5',
    ],
  ])('%s', (_name, rows, key) => {
    expect(liveChartInvalidateKey(rows)).toBe(key);
  });

  it('ignores what the charts do not draw (name, signal, readiness)', () => {
    const base = row({ updatedAt: '2026-12-14 10:00:03', todayCount: 9 });
    expect(liveChartInvalidateKey([{ ...base, name: 'Wheel', rssi: -50, initReady: true, live: true }])).toBe(
      liveChartInvalidateKey([base]),
    );
  });
});

describe('rows read from storage', () => {
  it('a live row: whole non-negative counts, blank time as null, offline and not ready', () => {
    const got = liveRowFromTable({ id: 'X', name: 'Wheel', incremental: 3.9, todayCount: -4, updatedAt: '  ', synced: true, speed: null });
    expect(got).toEqual(
      row({ id: 'X', name: 'Wheel', incremental: 3, todayCount: 0, updatedAt: null, synced: true, speed: 0, collect: true, live: false }),
    );
    expect(liveRowFromTable({ id: 'X', name: 'X', incremental: NaN, todayCount: Infinity, updatedAt: '2026-12-14 10:00:00', synced: false, speed: 2.5 })).toMatchObject({
      incremental: 0,
      todayCount: 0,
      updatedAt: '2026-12-14 10:00:00',
      speed: 2.5,
    });
  });

  it('a demo row: online, ready, with its signal as a whole number', () => {
    const got = demoRowFromTable({ id: 'demo-device-01', name: 'D1', incremental: 2, todayCount: 40, updatedAt: ' ', synced: true, speed: -1, rssi: -61.7 });
    expect(got).toEqual(
      row({ id: 'demo-device-01', name: 'D1', incremental: 2, todayCount: 40, updatedAt: ' ', synced: true, initReady: true, rssi: -61, live: true }),
    );
  });
});
