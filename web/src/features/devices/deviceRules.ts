// The device table's small rules: signal tiers, the name check, what counts as a reply time-out
// and how counts and speeds are written. Pure functions, tested as tables.
import type { TextKey } from '../../i18n';

export type SignalTier = 'strong' | 'weak' | 'poor';

/** From this RSSI (dBm) on the signal is strong. */
export const STRONG_RSSI_DBM = -62;
/** From this RSSI (dBm) on the signal is at least weak; below it, poor. */
export const WEAK_RSSI_DBM = -78;

export function signalTier(rssi: number | null): SignalTier {
  if (rssi === null || !Number.isFinite(rssi)) return 'poor';
  if (rssi >= STRONG_RSSI_DBM) return 'strong';
  if (rssi >= WEAK_RSSI_DBM) return 'weak';
  return 'poor';
}

/** The longest device name, in characters (code points): the device stores no more. */
export const MAX_DEVICE_NAME_CHARS = 12;

export type DeviceNameCheck =
  | { ok: true; name: string }
  | { ok: false; kind: 'EMPTY' | 'SLASH' | 'TOO_LONG'; message: TextKey };

/**
 * The rules the core applies to a new name, checked before it is sent: trimmed, not empty, no "/",
 * at most 12 characters counted as code points (an emoji outside the Basic Multilingual Plane is
 * one character, though it is two UTF-16 units).
 */
export function validateDeviceNameInput(text: string): DeviceNameCheck {
  const name = text.trim();
  if (name === '') return { ok: false, kind: 'EMPTY', message: 'devices.name.empty' };
  if (name.includes('/')) return { ok: false, kind: 'SLASH', message: 'devices.name.slash' };
  if ([...name].length > MAX_DEVICE_NAME_CHARS) return { ok: false, kind: 'TOO_LONG', message: 'devices.name.longTpl' };
  return { ok: true, name };
}

/** The core's own text for a device that did not answer in time. */
const CORE_REPLY_TIMEOUT = '等待设备应答超时';
const ENGLISH_TIMEOUT = /timeout|timed\s*out/i;

/**
 * Whether a failed flash only lost the device's confirmation: the request was written and the LED
 * may well have flashed, so such a failure is not shown.
 */
export function isReplyTimeout(text: string): boolean {
  return text.includes(CORE_REPLY_TIMEOUT) || ENGLISH_TIMEOUT.test(text);
}

/** U+202F, the narrow no-break space between a value and its unit. */
export const NARROW_NBSP = '\u202f';
export const NO_VALUE = '—';

/** Laps per minute with one decimal and its unit, or a dash when the speed is not a number. */
export function formatSpeed(speed: unknown, unit: string): string {
  if (typeof speed !== 'number' || !Number.isFinite(speed)) return NO_VALUE;
  return `${Math.max(0, speed).toFixed(1)}${NARROW_NBSP}${unit}`;
}

/** A count as shown: never below zero. */
export function shownCount(value: number): number {
  return Number.isFinite(value) ? Math.max(0, value) : 0;
}

export function formatRssi(rssi: number | null): string {
  return rssi === null ? NO_VALUE : `${rssi}${NARROW_NBSP}dBm`;
}
