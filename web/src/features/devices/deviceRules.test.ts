import { describe, expect, it } from 'vitest';
import { formatSpeed, isReplyTimeout, signalTier, validateDeviceNameInput } from './deviceRules';

describe('signalTier', () => {
  it.each([
    [null, 'poor'],
    [-40, 'strong'],
    [-62, 'strong'],
    [-63, 'weak'],
    [-78, 'weak'],
    [-79, 'poor'],
    [-120, 'poor'],
  ] as const)('%s dBm is %s', (rssi, tier) => {
    expect(signalTier(rssi)).toBe(tier);
  });
});

describe('validateDeviceNameInput', () => {
  it.each([
    ['12 CJK characters', '跑轮一号跑轮二号跑轮三号', { ok: true, name: '跑轮一号跑轮二号跑轮三号' }],
    ['13 CJK characters', '跑轮一号跑轮二号跑轮三号四', { ok: false, kind: 'TOO_LONG' }],
    // Eleven letters and one emoji outside the BMP: 13 UTF-16 units, 12 characters.
    ['an astral emoji counts once', 'Hamster run🐹', { ok: true, name: 'Hamster run🐹' }],
    ['13 with an emoji', 'Hamster runs🐹', { ok: false, kind: 'TOO_LONG' }],
    ['blanks around are trimmed', '  Wheel A  ', { ok: true, name: 'Wheel A' }],
    ['a slash', 'a/b', { ok: false, kind: 'SLASH' }],
    ['blanks only', ' \t　 ', { ok: false, kind: 'EMPTY' }],
    ['nothing', '', { ok: false, kind: 'EMPTY' }],
  ])('%s', (_name, text, expected) => {
    expect(validateDeviceNameInput(text)).toMatchObject(expected);
  });

  it('names the alert of each refusal', () => {
    expect(validateDeviceNameInput('')).toMatchObject({ message: 'devices.name.empty' });
    expect(validateDeviceNameInput('a/b')).toMatchObject({ message: 'devices.name.slash' });
    expect(validateDeviceNameInput('x'.repeat(13))).toMatchObject({ message: 'devices.name.longTpl' });
  });
});

describe('a flash failure that is only a reply time-out', () => {
  it.each([
    ['等待设备应答超时', true],
    ['写入命令失败：等待设备应答超时（5000 ms）', true],
    ['operation timed out', true],
    ['Timed   Out', true],
    ['TIMEDOUT', true],
    ['connect timeout', true],
    ['time out', false],
    ['写入命令失败：org.bluez.Error.Failed', false],
    ['枚举 BLE 外围设备列表失败：org.bluez.Error.NotReady: Resource Not Ready', false],
    ['', false],
  ])('"%s" → %s', (text, timeout) => {
    expect(isReplyTimeout(text)).toBe(timeout);
  });
});

describe('formatSpeed', () => {
  it.each([
    [6, '6.0\u202flaps/min'],
    [12.345, '12.3\u202flaps/min'],
    [-2, '0.0\u202flaps/min'],
    [NaN, '—'],
    [Infinity, '—'],
    [undefined, '—'],
  ])('%s → %s', (speed, text) => {
    expect(formatSpeed(speed, 'laps/min')).toBe(text);
  });
});
