import type { BleDebugLogEntry } from '../../bridge';

/** The log keeps the newest lines only; an open panel over a long scan would otherwise grow without end. */
export const MAX_LOG_ENTRIES = 2500;

/** The id the core gives lines that concern no single device. */
export const NO_DEVICE_ID = '—';

const COLLECTOR_NAME_PREFIX = 'PelmoraCounter';
const TRACE_WIDTH = 14;

/** Lower case with everything but hex digits removed, so "AA:BB" and "aa-bb" are one id. */
export function normalizeIdText(text: string): string {
  return text.toLowerCase().replace(/[^0-9a-f]/g, '');
}

const isBlank = (text: string | null | undefined) => text == null || text.trim() === '';

/** One line of the log area. Radio input: the caller renders it as text, never as markup. */
export function formatLogLine(entry: BleDebugLogEntry): string {
  const rssi = typeof entry.rssi === 'number' && Number.isFinite(entry.rssi) ? String(Math.trunc(entry.rssi)) : NO_DEVICE_ID;
  const head = `[${entry.iso}] ${String(entry.trace).padEnd(TRACE_WIDTH, ' ')} ${entry.id} ${entry.localName ?? NO_DEVICE_ID} RSSI:${rssi}`;
  return isBlank(entry.detail) ? head : `${head} | ${entry.detail}`;
}

/** A line that shows one of our counters: its advertised name, or our company id in its manufacturer data. */
export function isCollectorLogEntry(entry: BleDebugLogEntry): boolean {
  if (typeof entry.localName === 'string' && entry.localName.startsWith(COLLECTOR_NAME_PREFIX)) return true;
  if (entry.trace !== 'mfg_data' || typeof entry.detail !== 'string') return false;
  const detail = entry.detail.toUpperCase();
  return detail.includes('0X07D7') || detail.includes('PELMORA CID');
}

/** Ids of the devices that showed themselves as counters in any line held. */
export function collectorDeviceIds(entries: readonly BleDebugLogEntry[]): Set<string> {
  const ids = new Set<string>();
  for (const entry of entries) {
    if (entry.id !== NO_DEVICE_ID && isCollectorLogEntry(entry)) ids.add(entry.id);
  }
  return ids;
}

export function matchesDeviceIdFilter(id: string, filterText: string): boolean {
  const wanted = filterText.trim();
  if (wanted === '') return true;
  if (id === NO_DEVICE_ID) return false;
  const normalized = normalizeIdText(wanted);
  if (normalized !== '' && normalizeIdText(id).includes(normalized)) return true;
  return id.toLowerCase().includes(wanted.toLowerCase());
}

/** Appends one arrived entry, dropping the oldest beyond the cap. */
export function appendLogEntry(entries: readonly BleDebugLogEntry[], entry: BleDebugLogEntry): BleDebugLogEntry[] {
  const next = [...entries, entry];
  return next.length > MAX_LOG_ENTRIES ? next.slice(next.length - MAX_LOG_ENTRIES) : next;
}

export interface LogFilters {
  collectorsOnly: boolean;
  idFilter: string;
}

/** The lines shown for the entries held, oldest first. */
export function shownLogLines(entries: readonly BleDebugLogEntry[], filters: LogFilters): string[] {
  let kept: readonly BleDebugLogEntry[] = entries;
  if (filters.collectorsOnly) {
    const ids = collectorDeviceIds(entries);
    kept = kept.filter((e) => e.id !== NO_DEVICE_ID && ids.has(e.id));
  }
  if (filters.idFilter.trim() !== '') kept = kept.filter((e) => matchesDeviceIdFilter(e.id, filters.idFilter));
  return kept.map(formatLogLine);
}

/** What the log area shows: a hint (a dictionary key with its values) or the lines. */
export type LogAreaContent =
  | { kind: 'hint'; key: 'ble.waitIdle' | 'ble.preCollectHint' | 'ble.filteredEmpty' }
  | { kind: 'hint'; key: 'ble.filterDeviceIdEmpty'; id: string }
  | { kind: 'lines'; text: string };

export function logAreaContent(entryCount: number, lines: readonly string[], filters: LogFilters, scanActive: boolean): LogAreaContent {
  if (entryCount === 0) return { kind: 'hint', key: scanActive ? 'ble.waitIdle' : 'ble.preCollectHint' };
  const id = filters.idFilter.trim();
  if (lines.length === 0 && (filters.collectorsOnly || id !== '')) {
    return id !== '' ? { kind: 'hint', key: 'ble.filterDeviceIdEmpty', id } : { kind: 'hint', key: 'ble.filteredEmpty' };
  }
  return { kind: 'lines', text: lines.join('\n') };
}
