import type { DemoDeviceTableRow, DeviceTableRow } from '../bridge';

/** One row of the device table, as the page holds it. */
export interface PageDeviceRow {
  id: string;
  name: string;
  /** Laps of the last sampling interval, a whole number >= 0. */
  incremental: number;
  /** The device's lap count of its current day, a whole number >= 0. */
  todayCount: number;
  /** The device's own date from its last record (yyyymmdd), or null. */
  broadcastDateYyyymmdd: number | null;
  /** Local "yyyy-MM-dd HH:mm:ss" of the row's last sample, or null. */
  updatedAt: string | null;
  synced: boolean;
  /** The device has finished its initialisation (clock set, name read). */
  initReady: boolean;
  rssi: number | null;
  /** Laps per minute of the last interval, >= 0. */
  speed: number;
  /** The row's collect switch; true unless the user switched it off. */
  collect: boolean;
  /** A device record has arrived since the current collection started. */
  live: boolean;
}

// Stored counts may be anything a database kept; the table only ever shows whole, non-negative laps.
function wholeCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0;
}

function nonNegative(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

// What live and demo rows share: counts made whole and non-negative, no device record yet.
function rowFromTable(row: DeviceTableRow): PageDeviceRow {
  return {
    id: row.id,
    name: row.name,
    incremental: wholeCount(row.incremental),
    todayCount: wholeCount(row.todayCount),
    broadcastDateYyyymmdd: null,
    updatedAt: row.updatedAt ?? null,
    synced: Boolean(row.synced),
    initReady: false,
    rssi: null,
    speed: nonNegative(row.speed),
    collect: true,
    live: false,
  };
}

/** A stored live row: offline and not ready until its device reports during a collection. */
export function liveRowFromTable(row: DeviceTableRow): PageDeviceRow {
  const updatedAt = typeof row.updatedAt === 'string' && row.updatedAt.trim() !== '' ? row.updatedAt : null;
  return { ...rowFromTable(row), updatedAt };
}

/** A demo row: always online and ready, with the demo data's signal. */
export function demoRowFromTable(row: DemoDeviceTableRow): PageDeviceRow {
  const rssi = typeof row.rssi === 'number' && Number.isFinite(row.rssi) ? Math.trunc(row.rssi) : null;
  return { ...rowFromTable(row), initReady: true, rssi, live: true };
}

/** Separates the rows inside liveChartInvalidateKey (U+241E, a character no id or time holds). */
export const ROW_KEY_SEPARATOR = '\u241e';

/**
 * What the charts watch to know the live data changed: each row's id, sample time, day count and
 * increment. A tick that writes new samples always changes it; a patch of name or signal does not.
 */
export function liveChartInvalidateKey(rows: readonly PageDeviceRow[]): string {
  return rows.map((r) => `${r.id}:${r.updatedAt ?? ''}:${r.todayCount}:${r.incremental}`).join(ROW_KEY_SEPARATOR);
}
