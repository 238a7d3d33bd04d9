// What the motion chart draws: the events mapped from the core, the shown subset, the device
// colours, the series with their bubble sizes and opacities, and the statistics bar.
import { format } from 'date-fns';
import type { MotionEventRecord } from '../../../bridge';
import { fnv1a32, type MotionEvent } from './demoEvents';

export const MOTION_PALETTE: readonly string[] = [
  '#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#17becf', '#8c564b', '#e377c2',
  '#bcbd22', '#7f7f7f', '#1d4ed8', '#dc2626', '#059669', '#ea580c', '#7c3aed', '#0891b2',
];

/** A core record as the chart holds it; the record may come from any database, so it is checked. */
export function motionEventOf(record: MotionEventRecord): MotionEvent {
  const laps = typeof record.lapsSum === 'number' && Number.isFinite(record.lapsSum) ? Math.max(0, Math.trunc(record.lapsSum)) : 0;
  return {
    deviceId: record.deviceId,
    deviceName: record.name ? record.name : record.deviceId,
    dayIndex: record.dayIndex,
    startAtMs: record.startAtMs,
    endAtMs: record.endAtMs,
    lapsSum: laps,
  };
}

function localDayStart(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export interface ShownFilter {
  rangeFrom: Date;
  rangeTo: Date;
  lapFilter: number;
  /** In demo mode only: the device choice (null for every device). */
  demoDeviceIds: readonly string[] | null;
}

/** The events whose start falls on a day of the range and that reach the lap filter. */
export function shownEvents(events: readonly MotionEvent[], f: ShownFilter): MotionEvent[] {
  const from = localDayStart(f.rangeFrom.getTime());
  const to = localDayStart(f.rangeTo.getTime());
  const chosen = f.demoDeviceIds && f.demoDeviceIds.length > 0 ? new Set(f.demoDeviceIds) : null;
  return events.filter((e) => {
    const day = localDayStart(e.startAtMs);
    return day >= from && day <= to && e.lapsSum >= f.lapFilter && (!chosen || chosen.has(e.deviceId));
  });
}

/** Each device keeps its hashed slot unless an id that sorts earlier took it first. */
export function deviceColors(deviceIds: Iterable<string>): Map<string, string> {
  const ids = [...new Set(deviceIds)].sort((a, b) => a.localeCompare(b));
  const taken = new Set<number>();
  const colors = new Map<string, string>();
  for (const id of ids) {
    if (taken.size >= MOTION_PALETTE.length) {
      colors.set(id, MOTION_PALETTE[0]!);
      continue;
    }
    let slot = fnv1a32(`motion-color|${id}`) % MOTION_PALETTE.length;
    while (taken.has(slot)) slot = (slot + 1) % MOTION_PALETTE.length;
    taken.add(slot);
    colors.set(id, MOTION_PALETTE[slot]!);
  }
  return colors;
}

export interface MotionPoint {
  /** Wall-clock hour of the start, with minutes and seconds as fractions. */
  hour: number;
  laps: number;
  startAtMs: number;
  endAtMs: number;
  durationMin: number;
  size: number;
  opacity: number;
}

export interface MotionSeries {
  deviceId: string;
  name: string;
  color: string;
  points: MotionPoint[];
}

export function bubbleSize(laps: number): number {
  return Math.min(38, Math.max(6, Math.round(6 + 1.9 * Math.sqrt(Math.max(1, laps)))));
}

export function durationMinutes(e: { startAtMs: number; endAtMs: number }): number {
  return Math.max(1, Math.round((e.endAtMs - e.startAtMs) / 60_000));
}

function hourOf(ms: number): number {
  const d = new Date(ms);
  return d.getHours() + d.getMinutes() / 60 + d.getSeconds() / 3600;
}

/** The smallest event of a device is faint, its largest strong, so its big bouts stand out. */
export function opacityFor(laps: number, low: number, high: number): number {
  const lo = Math.max(0, Math.min(low, high));
  const hi = Math.max(0, Math.max(low, high));
  if (!(hi > lo)) return 0.72;
  const held = Math.min(hi, Math.max(lo, laps));
  return 0.28 + ((held - lo) / (hi - lo)) * 0.64;
}

/** One series per device, in the order devices first occur among the events. */
export function buildSeries(events: readonly MotionEvent[]): MotionSeries[] {
  const colors = deviceColors(events.map((e) => e.deviceId));
  const byDevice = new Map<string, { name: string; events: MotionEvent[] }>();
  for (const e of events) {
    const group = byDevice.get(e.deviceId);
    if (group) group.events.push(e);
    else byDevice.set(e.deviceId, { name: e.deviceName, events: [e] });
  }
  return [...byDevice].map(([deviceId, group]) => {
    const laps = group.events.map((e) => e.lapsSum).filter((n) => Number.isFinite(n));
    const low = laps.length > 0 ? Math.min(...laps) : 0;
    const high = laps.length > 0 ? Math.max(...laps) : 0;
    return {
      deviceId,
      name: group.name,
      color: colors.get(deviceId) ?? MOTION_PALETTE[0]!,
      points: group.events.map((e) => ({
        hour: hourOf(e.startAtMs),
        laps: e.lapsSum,
        startAtMs: e.startAtMs,
        endAtMs: e.endAtMs,
        durationMin: durationMinutes(e),
        size: bubbleSize(e.lapsSum),
        opacity: opacityFor(e.lapsSum, low, high),
      })),
    };
  });
}

export interface MotionStats {
  count: string;
  totalLaps: string;
  avgLaps: string;
  avgDuration: string;
  peak: string;
}

const oneDecimal = (x: number) => Math.round(x * 10) / 10;

export function motionStats(series: readonly MotionSeries[]): MotionStats {
  const points = series.flatMap((s) => s.points);
  if (points.length === 0) return { count: '0', totalLaps: '—', avgLaps: '—', avgDuration: '—', peak: '—' };
  let total = 0;
  let minutes = 0;
  let peak = points[0]!;
  for (const p of points) {
    total += p.laps;
    minutes += p.durationMin;
    if (p.laps > peak.laps) peak = p;
  }
  return {
    count: String(points.length),
    totalLaps: String(total),
    avgLaps: String(oneDecimal(total / points.length)),
    avgDuration: String(oneDecimal(minutes / points.length)),
    peak: `${peak.laps} (${format(peak.startAtMs, 'MM-dd HH:mm')})`,
  };
}
