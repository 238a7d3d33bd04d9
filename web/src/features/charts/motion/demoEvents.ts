// The demo motion events. The core's demo database keeps no motion events, so the page makes
// them itself: reproducible from the device ids alone, the same on every run in one time zone.

/** A bout of running as the motion chart draws it. */
export interface MotionEvent {
  deviceId: string;
  deviceName: string;
  dayIndex: number;
  startAtMs: number;
  endAtMs: number;
  lapsSum: number;
}

/** The ids the page falls back to while the device catalog is empty. */
export const DEMO_FALLBACK_DEVICE_IDS: readonly string[] = Array.from(
  { length: 8 },
  (_, i) => `demo-device-${String(i + 1).padStart(2, '0')}`,
);

/** The demo data set's first day, 15 June 2026 at local midnight. */
export function demoFirstDay(): Date {
  return new Date(2026, 5, 15);
}

export const DEMO_DAY_COUNT = 14;

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;

/** 32-bit FNV-1a over the UTF-16 code units of the text. */
export function fnv1a32(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** mulberry32: a small seeded generator; each call returns a draw in [0, 1). */
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function demoEventSeed(deviceId: string): number {
  return fnv1a32(`event|${deviceId}`);
}

function localMidnightOf(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/**
 * The events of every device over `days` days from `firstDay`, earliest start first; events with
 * the same start keep the order they were made in (Array.prototype.sort is stable).
 */
export function generateDemoMotionEvents(
  deviceIds: readonly string[],
  firstDay: Date = demoFirstDay(),
  days: number = DEMO_DAY_COUNT,
): MotionEvent[] {
  const events: MotionEvent[] = [];
  const firstMs = firstDay.getTime();
  for (const deviceId of deviceIds) {
    const draw = mulberry32(demoEventSeed(deviceId));
    for (let dayIndex = 0; dayIndex < days; dayIndex++) {
      // Through the local calendar, so a day with a clock change still starts at its midnight.
      const dayStart = localMidnightOf(firstMs + dayIndex * DAY_MS);
      const count = 2 + Math.floor(draw() * 5);
      for (let n = 0; n < count; n++) {
        // Most bouts fall in the small hours; a few anywhere in the day.
        const startMinute = draw() < 0.84 ? Math.floor(draw() * 205) : Math.floor(draw() * 1400);
        const duration = 3 + Math.floor(draw() * 28);
        let laps = 3 + Math.floor(draw() * 75);
        if (draw() > 0.85) laps += Math.floor(draw() * 60);
        events.push({
          deviceId,
          deviceName: deviceId,
          dayIndex,
          startAtMs: dayStart + startMinute * MINUTE_MS,
          endAtMs: dayStart + (startMinute + duration) * MINUTE_MS,
          lapsSum: laps,
        });
      }
    }
  }
  return events.sort((a, b) => a.startAtMs - b.startAtMs);
}
