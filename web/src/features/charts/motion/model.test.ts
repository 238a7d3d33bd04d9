import { describe, expect, it } from 'vitest';
import type { MotionEvent } from './demoEvents';
import { buildSeries, deviceColors, motionEventOf, motionStats, shownEvents } from './model';

const at = (d: number, h: number, m = 0) => new Date(2026, 5, d, h, m).getTime();
const ev = (deviceId: string, startAtMs: number, lapsSum: number, minutes = 10): MotionEvent => ({
  deviceId,
  deviceName: deviceId,
  dayIndex: 0,
  startAtMs,
  endAtMs: startAtMs + minutes * 60_000,
  lapsSum,
});

describe('device colours', () => {
  it('gives the ten demo devices their slots, moving on from taken ones', () => {
    const ids = Array.from({ length: 10 }, (_, i) => `demo-device-${String(i + 1).padStart(2, '0')}`);
    const colors = deviceColors([...ids].reverse());
    expect(colors.get('demo-device-01')).toBe('#0891b2');
    expect(colors.get('demo-device-10')).toBe('#bcbd22');
    expect(new Set(colors.values()).size).toBe(10);
  });

  it('draws a 17th device in the first palette colour', () => {
    const ids = Array.from({ length: 17 }, (_, i) => `wheel-${String(i).padStart(2, '0')}`);
    const colors = deviceColors(ids);
    expect(new Set(ids.slice(0, 16).map((id) => colors.get(id))).size).toBe(16);
    expect(colors.get('wheel-16')).toBe('#1f77b4');
  });
});

describe('series', () => {
  it('makes the smallest bout faint and small and the largest strong, per device', () => {
    const [s] = buildSeries([ev('a', at(15, 1), 3), ev('a', at(15, 2), 77), ev('a', at(15, 3), 40)]);
    expect(s!.points.map((p) => [p.opacity, p.size])).toEqual([
      [0.28, 9],
      [0.92, 23],
      [expect.closeTo(0.28 + (37 / 74) * 0.64, 10), 18],
    ]);
    const [flat] = buildSeries([ev('b', at(15, 1), 5), ev('b', at(15, 2), 5)]);
    expect(flat!.points.map((p) => p.opacity)).toEqual([0.72, 0.72]);
    const [edge] = buildSeries([ev('c', at(15, 1), 1), ev('c', at(15, 2), 300), ev('c', at(15, 3), 100)]);
    expect(edge!.points.map((p) => p.size)).toEqual([8, 38, 25]);
  });

  it('orders series by first occurrence, puts the start at its wall-clock hour and rounds durations', () => {
    const series = buildSeries([ev('z', at(15, 23, 30), 10, 0.4), ev('a', at(15, 6, 15), 12, 2.5), ev('z', at(16, 1), 11)]);
    expect(series.map((s) => s.deviceId)).toEqual(['z', 'a']);
    expect(series[0]!.points.map((p) => [p.hour, p.durationMin])).toEqual([
      [23.5, 1],
      [1, 10],
    ]);
    expect(series[1]!.points[0]!.durationMin).toBe(3);
  });

  it('names a core event without a name by its id and keeps its laps whole and not negative', () => {
    const base = { deviceId: 'd1', startAtMs: 1, endAtMs: 2, dateKey: '', dayIndex: 0, durationSec: 0 };
    expect(motionEventOf({ ...base, name: '', lapsSum: 12.9 })).toMatchObject({ deviceName: 'd1', lapsSum: 12 });
    expect(motionEventOf({ ...base, name: 'Wheel', lapsSum: -3 })).toMatchObject({ deviceName: 'Wheel', lapsSum: 0 });
    expect(motionEventOf({ ...base, name: 'Wheel', lapsSum: undefined as unknown as number }).lapsSum).toBe(0);
  });
});

describe('shown events', () => {
  const events = [ev('a', at(20, 23, 30), 12), ev('a', at(21, 0, 10), 50), ev('b', at(19, 12), 2), ev('b', at(19, 13), 3)];
  const range = { rangeFrom: new Date(2026, 5, 19), rangeTo: new Date(2026, 5, 20) };

  it('keeps the days of the range, both ends, by start; and the lap filter with its fraction', () => {
    expect(shownEvents(events, { ...range, lapFilter: 2.5, demoDeviceIds: null }).map((e) => e.lapsSum)).toEqual([12, 3]);
  });

  it('keeps the chosen devices in demo mode', () => {
    expect(shownEvents(events, { ...range, lapFilter: 0, demoDeviceIds: ['b'] }).map((e) => e.lapsSum)).toEqual([2, 3]);
  });
});

describe('statistics', () => {
  it('counts, averages to one decimal (halves up) and names the first largest bout in series order', () => {
    const series = buildSeries([ev('a', at(15, 1, 5), 10, 3), ev('b', at(16, 2, 7), 21, 4), ev('a', at(17, 3), 21, 4)]);
    expect(motionStats(series)).toEqual({ count: '3', totalLaps: '52', avgLaps: '17.3', avgDuration: '3.7', peak: '21 (06-17 03:00)' });
    expect(motionStats(buildSeries([ev('a', at(15, 1), 1), ev('a', at(15, 2), 2), ev('a', at(15, 3), 2), ev('a', at(15, 4), 2)])).avgLaps).toBe('1.8');
    expect(motionStats([])).toEqual({ count: '0', totalLaps: '—', avgLaps: '—', avgDuration: '—', peak: '—' });
  });
});
