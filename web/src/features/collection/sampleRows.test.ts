import { describe, expect, it } from 'vitest';
import type { PelmoraDevicePayload } from '../../bridge';
import type { PageDeviceRow } from '../../shared/pageRows';
import { buildSampleRows, isBroadcastDateToday, lapIncrement, sampleRowsForUpload, tickPeriodMs } from './sampleRows';

const record = (id: string, todayCount: number, date: number | null = 20261214): PelmoraDevicePayload => ({
  id,
  name: `Wheel ${id}`,
  rssi: -60,
  incremental: 999,
  todayCount,
  broadcastDateYyyymmdd: date,
  updatedAt: '',
  synced: true,
  initReady: true,
});

const stored = (id: string, over: Partial<PageDeviceRow> = {}): PageDeviceRow => ({
  id,
  name: id,
  incremental: 7,
  todayCount: 70,
  broadcastDateYyyymmdd: null,
  updatedAt: '2026-12-13 22:00:00',
  synced: false,
  initReady: false,
  rssi: null,
  speed: 1.4,
  collect: true,
  live: false,
  ...over,
});

describe('buildSampleRows on the worked example (interval 5)', () => {
  it('counts from the last counted day count; the core increment is not used', () => {
    let rows: PageDeviceRow[] = [];
    let laps: ReadonlyMap<string, number> = new Map();
    const tick = (count: number, time: string, date?: number) => {
      ({ nextRows: rows, nextLastLaps: laps } = buildSampleRows(rows, new Map([['A', record('A', count, date)]]), laps, 5, time));
      const r = rows[0];
      return [r?.incremental, r?.speed, r?.todayCount, r?.updatedAt, laps.get('A')];
    };
    expect(tick(120, '2026-12-14 10:00:03')).toEqual([0, 0, 120, '2026-12-14 10:00:03', 120]);
    expect(tick(150, '2026-12-14 10:05:00')).toEqual([30, 6, 150, '2026-12-14 10:05:00', 150]);
    expect(tick(150, '2026-12-14 10:10:00')).toEqual([0, 0, 150, '2026-12-14 10:10:00', 150]);
    expect(tick(4, '2026-12-14 10:15:00')).toEqual([4, 0.8, 4, '2026-12-14 10:15:00', 4]);
    // Yesterday's date: nothing counted, the last count kept, the row still stamped.
    expect(tick(9, '2026-12-14 10:20:00', 20261213)).toEqual([0, 0, 9, '2026-12-14 10:20:00', 4]);
  });
});

describe('buildSampleRows', () => {
  it('keeps row order, appends new devices by id, carries offline rows over untouched', () => {
    const offline = stored('M');
    const cache = new Map([
      ['Z', record('Z', 1)],
      ['B', record('B', 2)],
      ['K', record('K', 3)],
    ]);
    const { nextRows } = buildSampleRows([stored('K', { live: false }), offline], cache, new Map(), 1, '2026-12-14 10:00:00');
    expect(nextRows.map((r) => r.id)).toEqual(['K', 'M', 'B', 'Z']);
    expect(nextRows[1]).toBe(offline);
    expect(nextRows[0]).toMatchObject({ live: true, todayCount: 3, collect: true, rssi: -60 });
  });

  it('a row switched off follows the day count but keeps its increment, speed, time and last count', () => {
    const row = stored('A', { collect: false, live: true });
    const { nextRows, nextLastLaps } = buildSampleRows([row], new Map([['A', record('A', 90)]]), new Map([['A', 60]]), 1, '2026-12-14 10:00:00');
    expect(nextRows[0]).toMatchObject({ todayCount: 90, incremental: 7, speed: 1.4, updatedAt: '2026-12-13 22:00:00', collect: false, live: true });
    expect(nextLastLaps.get('A')).toBe(60);
    expect(sampleRowsForUpload(nextRows)).toEqual([]);
  });

  it('changes none of its inputs', () => {
    const rows = [stored('A', { live: true })];
    const cache = new Map([['A', record('A', 5)]]);
    const laps = new Map([['A', 1]]);
    const copies = JSON.stringify([rows, [...cache], [...laps]]);
    buildSampleRows(rows, cache, laps, 1, '2026-12-14 10:00:00');
    expect(JSON.stringify([rows, [...cache], [...laps]])).toBe(copies);
  });
});

describe('the small rules', () => {
  it.each([
    [10, 25, 15],
    [2000, 4, 4],
    [-3, 5, 5],
    [NaN, Infinity, 0],
  ])('lapIncrement(%s, %s) = %s', (previous, current, expected) => {
    expect(lapIncrement(previous, current)).toBe(expected);
  });

  it.each([
    [null, '2026-12-14 10:00:00', true],
    [0, '2026-12-14 10:00:00', true],
    [NaN, '2026-12-14 10:00:00', true],
    [20261214.9, '2026-12-14 10:00:00', true],
    [20261213, '2026-12-14 10:00:00', false],
    [20261213, 'not a time', true],
  ])('isBroadcastDateToday(%s, %s) = %s', (date, time, expected) => {
    expect(isBroadcastDateToday(date, time)).toBe(expected);
  });

  it.each([
    [1, 60_000],
    [2.5, 150_000],
    [0.2, 60_000],
    [Infinity, 60_000],
    [1e12, 2_147_483_647],
  ])('a tick every %s minutes waits %s ms', (interval, ms) => {
    expect(tickPeriodMs(interval)).toBe(ms);
  });

  it('uploads online, switched-on rows in the storage key order', () => {
    const rows = [stored('A', { live: true, updatedAt: null, speed: -1 }), stored('B'), stored('C', { live: true, collect: false })];
    expect(JSON.stringify(sampleRowsForUpload(rows))).toBe(
      '[{"deviceId":"A","incremental":7,"todayCount":70,"synced":false,"speed":0,"recordedAt":""}]',
    );
  });
});
