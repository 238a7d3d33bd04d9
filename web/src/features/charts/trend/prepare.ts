import { isValid, parse, startOfDay } from 'date-fns';
import type { ChartSeries } from '../../../bridge';
import { deviceColor } from './deviceColor';

export const HOUR_MS = 3_600_000;
const LAST_HOUR_VALUE = 23.999999999;

export interface PreparedSample {
  capturedAtMs: number;
  dateKey: string;
  dayIndex: number;
  laps: number;
  /** Local midnight of the sample's day, epoch ms: from its dateKey when that names a day, else from its time. */
  dayMs: number;
}

export interface PreparedSeries {
  deviceId: string;
  name: string;
  color: string;
  samples: PreparedSample[];
}

export interface Prepared {
  series: PreparedSeries[];
  /** Some sample of the answer had a valid time (then an empty result is not an empty table). */
  anyValidTime: boolean;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isValidTime = (ms: unknown): ms is number => isNumber(ms) && !Number.isNaN(new Date(ms).getTime());
const DAY_PREFIX = /^\d{4}-\d{2}-\d{2}/;

/**
 * The day of a sample. The parse of a dateKey is cached: a week of twenty counters is 200,000
 * samples over only seven distinct keys.
 */
export function makeDayResolver(): (dateKey: string, capturedAtMs: number) => number {
  const cache = new Map<string, number | null>();
  return (dateKey, capturedAtMs) => {
    if (DAY_PREFIX.test(dateKey)) {
      const head = dateKey.slice(0, 10);
      let day = cache.get(head);
      if (day === undefined) {
        const parsed = parse(head, 'yyyy-MM-dd', new Date(2000, 0, 1));
        day = isValid(parsed) ? parsed.getTime() : null;
        cache.set(head, day);
      }
      if (day !== null) return day;
    }
    return startOfDay(capturedAtMs).getTime();
  };
}

/** The answer's series with their unusable samples (and, while hidden, their zeros) left out; empty devices dropped. */
export function prepareSeries(answer: readonly ChartSeries[], showZeros: boolean): Prepared {
  const dayOf = makeDayResolver();
  let anyValidTime = false;
  const series: PreparedSeries[] = [];
  for (const s of answer) {
    const samples: PreparedSample[] = [];
    for (const raw of Array.isArray(s?.samples) ? s.samples : []) {
      const { capturedAtMs, dayIndex, laps } = raw ?? ({} as Partial<typeof raw>);
      if (!isValidTime(capturedAtMs)) continue;
      anyValidTime = true;
      if (!isNumber(dayIndex) || !isNumber(laps)) continue;
      if (!showZeros && !(laps > 0)) continue;
      const dateKey = typeof raw.dateKey === 'string' ? raw.dateKey : '';
      samples.push({ capturedAtMs, dateKey, dayIndex: Math.trunc(dayIndex), laps, dayMs: dayOf(dateKey, capturedAtMs) });
    }
    if (samples.length > 0) {
      const deviceId = String(s.deviceId);
      series.push({ deviceId, name: typeof s.name === 'string' ? s.name : deviceId, color: deviceColor(deviceId), samples });
    }
  }
  return { series, anyValidTime };
}

/** Each series reduced to the samples of the days from..to (local midnights, both included). */
export function visibleSeries(prepared: readonly PreparedSeries[], fromMs: number, toMs: number): PreparedSeries[] {
  return prepared.map((s) => ({ ...s, samples: s.samples.filter((p) => p.dayMs >= fromMs && p.dayMs <= toMs) }));
}

/**
 * Hours since the local midnight of the sample's day. On a day the clocks change this is the time
 * elapsed, so later points of that day shift by the change.
 */
export function hourOfDay(sample: Pick<PreparedSample, 'capturedAtMs' | 'dayMs'>): number {
  if (!isValidTime(sample.capturedAtMs)) return 0;
  const x = (sample.capturedAtMs - sample.dayMs) / HOUR_MS;
  return Math.min(LAST_HOUR_VALUE, Math.max(0, x));
}

/** "HH:mm" of an hour value; the last moments of the day read "24:00". */
export function timeOfDayText(v: number): string {
  if (v >= 23.999) return '24:00';
  const s = Number.isFinite(v) ? Math.min(86_399, Math.max(0, Math.floor(v * 3600 + 0.000001))) : 0;
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  return `${String(hh).padStart(2, '0')}:${String(mm).padStart(2, '0')}`;
}
