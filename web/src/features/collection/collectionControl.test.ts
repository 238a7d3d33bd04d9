import { describe, expect, it } from 'vitest';
import { intervalFromText, switchFailureAlert } from './collectionControl';

const NO_ADAPTER = '未检测到蓝牙适配器。请确认电脑内置或外接了蓝牙硬件，并已在系统设置中开启蓝牙。';

describe('which alert a failed switch shows', () => {
  it.each([
    ['start', NO_ADAPTER, 'collect.alertBleCheckFail'],
    ['start', 'Command ble_start_scan not found', 'collect.alertBleNeedsDesktop'],
    ['start', 'ble_stop_scan: missing state', 'collect.alertBleNeedsDesktop'],
    ['start', '', 'collect.alertBleNeedsDesktop'],
    ['start', "TypeError: window.__collector is undefined: ble_check_adapter needs the desktop app", 'collect.alertBleCheckFail'],
    ['stop', NO_ADAPTER, 'collect.alertBleNeedsDesktop'],
    ['stop', '', 'collect.alertBleNeedsDesktop'],
  ] as const)('%s failing with "%s" shows %s', (direction, text, key) => {
    expect(switchFailureAlert(direction, text)).toBe(key);
  });
});

describe('the interval a field text stands for', () => {
  it.each([
    ['5', 5],
    ['2.5', 2.5],
    ['1', 1],
    ['0', 1],
    ['-3', 1],
    ['0.5', 1],
    ['', 1],
    ['   ', 1],
    ['abc', 1],
    // Not finite: would reach the timer as a period the browser fires at once.
    ['1e400', 1],
    ['Infinity', 1],
    ['1e9', 1e9],
  ])('"%s" gives %s', (text, minutes) => {
    expect(intervalFromText(text)).toBe(minutes);
  });
});
