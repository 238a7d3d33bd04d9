import { describe, expect, it } from 'vitest';
import {
  DEMO_FALLBACK_DEVICE_IDS,
  demoEventSeed,
  fnv1a32,
  generateDemoMotionEvents,
  mulberry32,
  type MotionEvent,
} from './demoEvents';

const clock = (ms: number) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};
const summary = (e: MotionEvent) => [clock(e.startAtMs), (e.endAtMs - e.startAtMs) / 60_000, e.lapsSum];

describe('demo motion events', () => {
  it('seeds demo-device-01 with the hash of event|demo-device-01 and reproduces its first draws', () => {
    expect(fnv1a32('')).toBe(2166136261);
    expect(demoEventSeed('demo-device-01')).toBe(401317965);
    const draw = mulberry32(401317965);
    const firstFive = Array.from({ length: 5 }, () => Number(draw().toFixed(6)));
    expect(firstFive).toEqual([0.162389, 0.005018, 0.086252, 0.696497, 0.415223]);
  });

  it('makes the known events of the first two days of demo-device-01 in local time', () => {
    const events = generateDemoMotionEvents(['demo-device-01']);
    const day = (i: number) => events.filter((e) => e.dayIndex === i);
    // Sorted by start, so the day's events appear in time order here.
    expect(day(0).map(summary)).toEqual([
      ['00:17', 22, 34],
      ['09:17', 21, 19],
    ]);
    expect(day(1).map(summary)).toEqual([
      ['00:14', 17, 75],
      ['00:55', 23, 74],
      ['02:01', 20, 66],
    ]);
    const first = day(0)[0]!;
    expect(first).toMatchObject({ deviceId: 'demo-device-01', deviceName: 'demo-device-01' });
    expect(new Date(first.startAtMs).toDateString()).toBe(new Date(2026, 5, 15).toDateString());
  });

  it('gives every fallback device 2 to 6 events on each of the 14 days, in start order', () => {
    expect(DEMO_FALLBACK_DEVICE_IDS).toEqual([1, 2, 3, 4, 5, 6, 7, 8].map((n) => `demo-device-0${n}`));
    const events = generateDemoMotionEvents(DEMO_FALLBACK_DEVICE_IDS);
    for (const id of DEMO_FALLBACK_DEVICE_IDS) {
      for (let dayIndex = 0; dayIndex < 14; dayIndex++) {
        const n = events.filter((e) => e.deviceId === id && e.dayIndex === dayIndex).length;
        expect(n).toBeGreaterThanOrEqual(2);
        expect(n).toBeLessThanOrEqual(6);
      }
    }
    for (let i = 1; i < events.length; i++) expect(events[i]!.startAtMs).toBeGreaterThanOrEqual(events[i - 1]!.startAtMs);
    for (const e of events) {
      expect(Number.isInteger(e.lapsSum) && e.lapsSum >= 3 && e.lapsSum <= 136).toBe(true);
      expect(e.endAtMs - e.startAtMs).toBeGreaterThanOrEqual(3 * 60_000);
    }
  });

  it('depends only on the ids: reordering them reorders only events that start together', () => {
    const ids = ['demo-device-03', 'demo-device-01', 'demo-device-02'];
    const a = generateDemoMotionEvents(ids);
    const b = generateDemoMotionEvents([...ids].reverse());
    expect(generateDemoMotionEvents(ids)).toEqual(a);
    expect(b.map((e) => e.startAtMs)).toEqual(a.map((e) => e.startAtMs));
    const key = (e: MotionEvent) => `${e.startAtMs}|${e.deviceId}|${e.endAtMs}|${e.lapsSum}`;
    expect(b.map(key).sort()).toEqual(a.map(key).sort());
  });
});
