import { describe, expect, it } from 'vitest';
import type { BleDebugLogEntry } from '../../bridge';
import {
  appendLogEntry,
  collectorDeviceIds,
  formatLogLine,
  logAreaContent,
  matchesDeviceIdFilter,
  MAX_LOG_ENTRIES,
  normalizeIdText,
  shownLogLines,
} from './logModel';

const entry = (over: Partial<BleDebugLogEntry>): BleDebugLogEntry => ({
  iso: '2026-03-01 10:00:00',
  trace: 'discovered',
  id: 'AA:BB:CC:DD:EE:FF',
  localName: null,
  rssi: null,
  detail: null,
  ...over,
});

describe('formatLogLine', () => {
  it.each<[string, Partial<BleDebugLogEntry>, string]>([
    ['a plain peripheral line', { localName: 'Wheel', rssi: -61 }, '[2026-03-01 10:00:00] discovered     AA:BB:CC:DD:EE:FF Wheel RSSI:-61'],
    ['missing name and signal show dashes', {}, '[2026-03-01 10:00:00] discovered     AA:BB:CC:DD:EE:FF — RSSI:—'],
    ['a blank detail ends after the signal', { detail: '   ' }, '[2026-03-01 10:00:00] discovered     AA:BB:CC:DD:EE:FF — RSSI:—'],
    [
      'a detail follows as it came',
      { trace: 'scan_start', id: '—', detail: ' <b>已开始</b> ' },
      '[2026-03-01 10:00:00] scan_start     — — RSSI:— |  <b>已开始</b> ',
    ],
    ['a tag longer than the column is kept whole', { trace: 'scan_stop_request' }, '[2026-03-01 10:00:00] scan_stop_request AA:BB:CC:DD:EE:FF — RSSI:—'],
  ])('%s', (_name, over, line) => {
    expect(formatLogLine(entry(over))).toBe(line);
  });
});

describe('matchesDeviceIdFilter', () => {
  it.each([
    ['AA:BB', 'aa:bb:cc:dd:ee:ff', true],
    ['bb-cc', 'AA:BB:CC:DD:EE:FF', true],
    ['  ', '—', true],
    ['aa', '—', false],
    ['xyz', 'AA:BB:CC:DD:EE:FF', false],
    ['xyz', 'dev-xyz-1', true],
    ['c:d', 'AA:BB:CC:DD:EE:FF', true],
    ['  ff  ', 'AA:BB:CC:DD:EE:FF', true],
  ])('filter %j on id %j → %s', (filter, id, expected) => {
    expect(matchesDeviceIdFilter(id, filter)).toBe(expected);
  });

  it('normalises to lower-case hex digits only', () => {
    expect(normalizeIdText('AA:BB-gz 0f')).toBe('aabb0f');
  });
});

describe('the collector filter', () => {
  const counterByName = entry({ id: 'A1', localName: 'PelmoraCounter01', trace: 'updated' });
  const counterByCidLower = entry({ id: 'B2', trace: 'mfg_data', detail: 'company 0x07d7, 9 bytes' });
  const counterByCidName = entry({ id: 'C3', trace: 'mfg_data', detail: 'pelmora cid 0x07D7 laps 10' });
  const wrongCase = entry({ id: 'D4', localName: 'pelmoracounter', trace: 'updated' });
  const cidInOtherTrace = entry({ id: 'E5', trace: 'service_data', detail: '0x07D7' });
  const laterLineOfB2 = entry({ id: 'B2', trace: 'connected' });
  const noDevice = entry({ id: '—', trace: 'scan_start', localName: 'PelmoraCounter', detail: 'x' });

  it('knows a counter by its exact name prefix or by our company id in any case in its manufacturer data', () => {
    const all = [counterByName, counterByCidLower, counterByCidName, wrongCase, cidInOtherTrace, laterLineOfB2, noDevice];
    expect([...collectorDeviceIds(all)].sort()).toEqual(['A1', 'B2', 'C3']);
  });

  it('shows every line of a recognised device, hides lines without a device, then applies the id filter', () => {
    const all = [laterLineOfB2, noDevice, counterByName, wrongCase, counterByCidLower];
    const ids = (lines: string[]) => lines.map((l) => l.split(/ +/)[3]);
    expect(ids(shownLogLines(all, { collectorsOnly: true, idFilter: '' }))).toEqual(['B2', 'A1', 'B2']);
    expect(ids(shownLogLines(all, { collectorsOnly: true, idFilter: 'b2' }))).toEqual(['B2', 'B2']);
    expect(ids(shownLogLines(all, { collectorsOnly: false, idFilter: '' }))).toEqual(['B2', '—', 'A1', 'D4', 'B2']);
  });
});

describe('the log area', () => {
  const off = { collectorsOnly: false, idFilter: '' };
  it.each<[string, number, string[], { collectorsOnly: boolean; idFilter: string }, boolean, unknown]>([
    ['empty while collecting', 0, [], off, true, { kind: 'hint', key: 'ble.waitIdle' }],
    ['empty before collecting', 0, [], off, false, { kind: 'hint', key: 'ble.preCollectHint' }],
    ['id filter leaves nothing', 3, [], { collectorsOnly: true, idFilter: ' ab ' }, true, { kind: 'hint', key: 'ble.filterDeviceIdEmpty', id: 'ab' }],
    ['collector filter leaves nothing', 3, [], { collectorsOnly: true, idFilter: ' ' }, true, { kind: 'hint', key: 'ble.filteredEmpty' }],
    ['lines joined', 2, ['a', 'b'], off, true, { kind: 'lines', text: 'a\nb' }],
  ])('%s', (_name, count, lines, filters, scanActive, expected) => {
    expect(logAreaContent(count, lines, filters, scanActive)).toEqual(expected);
  });

  it('keeps the newest entries: the one past the cap drops the first', () => {
    let entries: BleDebugLogEntry[] = [];
    for (let i = 0; i <= MAX_LOG_ENTRIES; i++) entries = appendLogEntry(entries, entry({ iso: String(i) }));
    expect(entries).toHaveLength(MAX_LOG_ENTRIES);
    expect(entries[0]?.iso).toBe('1');
    expect(entries.at(-1)?.iso).toBe(String(MAX_LOG_ENTRIES));
  });
});
