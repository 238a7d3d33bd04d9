// The collection's start and stop as the panel runs them, and how a failed switch is reported.
import { invokeCommand } from '../../bridge';
import type { TextKey } from '../../i18n';

export type SwitchDirection = 'start' | 'stop';

/**
 * Starts (adapter check, then the scan) or stops the core's scan. Resolves when the last command
 * answered; rejects with the first rejection. The scan is only asked for once the adapter check
 * answered.
 */
export async function switchCollection(direction: SwitchDirection): Promise<void> {
  if (direction === 'start') {
    await invokeCommand('ble_check_adapter');
    await invokeCommand('ble_start_scan');
  } else {
    await invokeCommand('ble_stop_scan');
  }
}

/**
 * Which alert a failed switch shows. The shell's own rejections name the command that it could not
 * run; the adapter check's texts never do. So only a non-empty start failure that names neither
 * scan command is an adapter problem; everything else means the scan needs the desktop window.
 */
export function switchFailureAlert(direction: SwitchDirection, text: string): TextKey {
  const namesScanCommand = text.includes('ble_start_scan') || text.includes('ble_stop_scan');
  return direction === 'start' && text !== '' && !namesScanCommand ? 'collect.alertBleCheckFail' : 'collect.alertBleNeedsDesktop';
}

/**
 * The interval a field's text stands for, in minutes: its numeric value, or 1 when it is empty, not
 * a number, not finite or below 1. Fractions stay. A non-finite value would reach the tick timer as
 * a period the browser cannot wait for, so it never leaves here.
 */
export function intervalFromText(text: string): number {
  const value = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) && value >= 1 ? value : 1;
}
