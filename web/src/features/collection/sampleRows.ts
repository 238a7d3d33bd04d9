// The sampling clock's arithmetic: from the device records of a collection to the rows of the
// table and the samples sent to storage. Pure functions; the page state runs them on each tick.
import type { DeviceSampleRow, PelmoraDevicePayload } from '../../bridge';
import type { PageDeviceRow } from '../../shared/pageRows';

/** A finite number as max(0, value); anything else (NaN, infinity, missing) as 0. */
export function clampNonNegative(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** Laps between two day counts; a smaller count means the counter started again, so it is the increment itself. */
export function lapIncrement(previous: unknown, current: unknown): number {
  const prev = clampNonNegative(previous);
  const cur = clampNonNegative(current);
  return cur >= prev ? cur - prev : cur;
}

const DAY_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

/** Whether a record's date allows counting at this tick: a missing or unreadable date never blocks it. */
export function isBroadcastDateToday(date: number | null | undefined, timeText: string): boolean {
  if (typeof date !== 'number' || !Number.isFinite(date) || date <= 0) return true;
  const m = DAY_PREFIX.exec(timeText.slice(0, 10));
  if (!m) return true;
  const today = Number(m[1]) * 10000 + Number(m[2]) * 100 + Number(m[3]);
  return Math.trunc(date) === today;
}

/** Local time "yyyy-MM-dd HH:mm:ss". */
export function localTimestampText(at: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${String(at.getFullYear()).padStart(4, '0')}-${p(at.getMonth() + 1)}-${p(at.getDate())} ${p(at.getHours())}:${p(at.getMinutes())}:${p(at.getSeconds())}`;
}

interface Normalised {
  id: string;
  name: string;
  incremental: number;
  todayCount: number;
  broadcastDateYyyymmdd: number | null;
  synced: boolean;
  initReady: boolean;
  rssi: number | null;
}

function normalise(source: PelmoraDevicePayload | PageDeviceRow): Normalised {
  const date = source.broadcastDateYyyymmdd;
  return {
    id: source.id,
    name: source.name,
    incremental: clampNonNegative(source.incremental),
    todayCount: clampNonNegative(source.todayCount),
    broadcastDateYyyymmdd: typeof date === 'number' && Number.isFinite(date) ? Math.trunc(date) : null,
    synced: Boolean(source.synced),
    initReady: Boolean(source.initReady),
    rssi: typeof source.rssi === 'number' ? source.rssi : null,
  };
}

export interface SampleRowsResult {
  nextRows: PageDeviceRow[];
  nextLastLaps: Map<string, number>;
}

/**
 * One tick's rows: every current row in its order, then the devices heard for the first time in
 * ascending id order. Rows without a record in this collection are carried over untouched. Changes
 * none of its inputs.
 */
export function buildSampleRows(
  rows: readonly PageDeviceRow[],
  cache: ReadonlyMap<string, PelmoraDevicePayload>,
  lastLaps: ReadonlyMap<string, number>,
  intervalMin: number,
  timeText: string,
): SampleRowsResult {
  const rowById = new Map(rows.map((r) => [r.id, r]));
  const newIds = [...cache.keys()].filter((id) => !rowById.has(id)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const ids = [...rows.map((r) => r.id), ...newIds];
  const nextLastLaps = new Map(lastLaps);
  const nextRows: PageDeviceRow[] = [];

  for (const id of ids) {
    const record = cache.get(id);
    const row = rowById.get(id);
    const n = normalise(record ?? (row as PageDeviceRow));
    const collect = row ? row.collect : true;
    if (!record && row && !row.live) {
      nextRows.push(row);
      continue;
    }
    if (!collect && row) {
      nextRows.push({
        ...row,
        name: n.name,
        rssi: n.rssi,
        synced: n.synced,
        initReady: n.initReady,
        broadcastDateYyyymmdd: n.broadcastDateYyyymmdd,
        todayCount: n.todayCount,
        collect: false,
        live: record ? true : row.live,
      });
      continue;
    }
    const count = n.todayCount;
    const previous = nextLastLaps.get(id);
    const dateOk = isBroadcastDateToday(n.broadcastDateYyyymmdd, timeText);
    let incremental = 0;
    let speed = 0;
    if (dateOk && previous !== undefined) {
      incremental = lapIncrement(previous, count);
      speed = incremental / intervalMin;
    }
    if (dateOk) nextLastLaps.set(id, count);
    nextRows.push({
      id: n.id,
      name: n.name,
      broadcastDateYyyymmdd: n.broadcastDateYyyymmdd,
      synced: n.synced,
      initReady: n.initReady,
      rssi: n.rssi,
      collect,
      live: record ? true : (row?.live ?? false),
      incremental: clampNonNegative(incremental),
      todayCount: clampNonNegative(count),
      speed: clampNonNegative(speed),
      updatedAt: timeText,
    });
  }
  return { nextRows, nextLastLaps };
}

/** The samples of one tick: rows that are switched on and have reported in this collection. */
export function sampleRowsForUpload(rows: readonly PageDeviceRow[]): DeviceSampleRow[] {
  return rows
    .filter((r) => r.collect !== false && r.live !== false)
    .map((r) => ({
      deviceId: r.id,
      incremental: clampNonNegative(r.incremental),
      todayCount: clampNonNegative(r.todayCount),
      synced: r.synced,
      speed: clampNonNegative(r.speed),
      recordedAt: r.updatedAt ?? '',
    }));
}

/** The largest delay a browser timer keeps; a longer one fires at once. */
const MAX_TIMER_MS = 2_147_483_647;

/** The interval the clock works with: max(1, minutes); anything not a finite number counts as 1. */
export function samplingIntervalMin(intervalMin: number): number {
  return Number.isFinite(intervalMin) ? Math.max(1, intervalMin) : 1;
}

/** The tick timer's period in ms, kept within what a browser timer can wait. */
export function tickPeriodMs(intervalMin: number): number {
  return Math.min(MAX_TIMER_MS, Math.round(samplingIntervalMin(intervalMin) * 60_000));
}
